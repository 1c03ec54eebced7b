#pragma once

#include "accounts/aleth/FixedHash.h"

namespace dev {

// Keccak-256 as Ethereum uses it (Keccak's own padding, not FIPS 202 SHA3-256).
// Writes the hash into `output` and returns true when it holds exactly 32 bytes; otherwise
// writes nothing and returns false.
bool sha3(bytesConstRef input, bytesRef output);
FixedHash<32> sha3(bytesConstRef input);

extern FixedHash<32> const EmptySHA3;     // Keccak-256 of no bytes
extern FixedHash<32> const EmptyListSHA3; // Keccak-256 of the empty RLP list (0xc0)

} // namespace dev
