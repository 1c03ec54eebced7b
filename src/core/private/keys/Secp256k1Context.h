#pragma once

#include "keys/SecureTypes.h"

#include <secp256k1.h>

#include <array>

namespace KalvrenCrypto {

using scalar32_t = std::array<std::uint8_t, 32>;

// The one library context of the process, for every key, point and signing operation: created
// on first use (thread-safe) and blinded with fresh random bytes against side channels. Any
// thread may use it at the same time as others: it is handed out const, and the library's
// operations on a const context only read it. Throws std::runtime_error when the context
// cannot be made or blinded.
const secp256k1_context* Secp256k1Context();

// Reads a big-endian number into exactly 32 bytes (shorter input gets leading zeros, longer
// input may only carry extra leading zeros). False when the number needs more than 256 bits.
bool ReadScalar(const secure_bytes_t& bytes, scalar32_t& out);

} // namespace KalvrenCrypto
