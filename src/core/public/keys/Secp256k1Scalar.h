#pragma once

#include "keys/SecureTypes.h"

// Arithmetic on secp256k1 scalars modulo the group order n, for private keys and BIP-32.
namespace KalvrenCrypto {

// Whether `key` is a usable private key: 32 bytes, big-endian, from 1 to n - 1.
bool secp256k1_privkey_is_valid(const secure_bytes_t& key);

// Whether 32 big-endian bytes hold a number below n (zero included).
bool secp256k1_is_below_order(const secure_bytes_t& scalar);

// (key + tweak) mod n for a valid 32-byte key and a 32-byte tweak below n. Empty when the
// sum is zero or an argument is out of range.
secure_bytes_t secp256k1_privkey_tweak_add(const secure_bytes_t& key, const secure_bytes_t& tweak);

} // namespace KalvrenCrypto
