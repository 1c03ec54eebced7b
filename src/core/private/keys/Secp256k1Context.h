#pragma once

#include "keys/SecureTypes.h"

#include <secp256k1.h>

#include <array>

namespace KalvrenCrypto {

using scalar32_t = std::array<std::uint8_t, 32>;

// The library context every key and point operation uses: created once per process and
// blinded with fresh random bytes against side channels. Safe to use from any thread.
const secp256k1_context* Secp256k1Context();

// Reads a big-endian number into exactly 32 bytes (shorter input gets leading zeros, longer
// input may only carry extra leading zeros). False when the number needs more than 256 bits.
bool ReadScalar(const secure_bytes_t& bytes, scalar32_t& out);

} // namespace KalvrenCrypto
