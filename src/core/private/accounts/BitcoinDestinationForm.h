#pragma once

#include "bitcoin/Network.h"

#include <string>

namespace kalvren {

// Throws std::runtime_error "empty address", or "unsupported address type" unless the address
// has the form of a payment the account makes on `network`: a Base58 key-hash or script-hash
// address of the network, or a version-0 Bech32 address ("tb1q…", "bc1q…") in lower case.
// Whether the address really decodes is checked when its output is written.
void CheckDestinationForm(const std::string& address, const bitcoin::Network& network);

} // namespace kalvren
