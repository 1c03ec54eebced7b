#pragma once

#include "currency/CurrencyUnit.h"

#include <array>

namespace kalvren::core::catalogue {

// Bitcoin, Ethereum, QOV and Tether USD, in this order; a token's parent points into
// the same catalogue.
using Catalogue = std::array<api::CurrencyUnit, 4>;

const Catalogue& Testnet();
const Catalogue& Mainnet();

// The one unit that lookups of "null" return.
const api::CurrencyUnit& NullUnit();

// The catalogue of the configured net type. The choice is made at the first call that can
// read the configuration and kept for the rest of the run; until then the test networks'
// catalogue serves.
const Catalogue& Current();

} // namespace kalvren::core::catalogue
