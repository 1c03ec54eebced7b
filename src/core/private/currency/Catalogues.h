#pragma once

#include "currency/CurrencyUnit.h"

#include <vector>

namespace kalvren::core::catalogue {

// The units of the chain table, in its order; a token's parent points into the same catalogue.
using Catalogue = std::vector<api::CurrencyUnit>;

const Catalogue& Testnet();
const Catalogue& Mainnet();

// The one unit that lookups of "null" return.
const api::CurrencyUnit& NullUnit();

// The catalogue of the configured net type. The choice is made at the first call that can
// read the configuration and kept for the rest of the run; until then the test networks'
// catalogue serves.
const Catalogue& Current();

} // namespace kalvren::core::catalogue
