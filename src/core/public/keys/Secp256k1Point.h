#pragma once

#include "keys/SecureTypes.h"

#include <secp256k1.h>

namespace KalvrenCrypto {

// One point of the secp256k1 group, the point at infinity included. Scalars are big-endian
// numbers below the group order n; a larger scalar is refused with an exception.
class secp256k1_point {
public:
    // The point at infinity.
    secp256k1_point() = default;
    // A compressed or uncompressed encoding of a curve point.
    explicit secp256k1_point(const secure_bytes_t& bytes);

    // The 33-byte compressed encoding; the point at infinity has none and throws.
    secure_bytes_t bytes() const;
    void bytes(const secure_bytes_t& bytes);

    // P = P + Q
    secp256k1_point& operator+=(const secp256k1_point& rhs);
    // P = s·P
    secp256k1_point& operator*=(const secure_bytes_t& scalar);
    // P = s·G + P
    void generator_mul(const secure_bytes_t& scalar);
    // P = s·G
    void set_generator_mul(const secure_bytes_t& scalar);

    bool is_at_infinity() const { return infinity_; }

private:
    secp256k1_pubkey point_ {};
    bool infinity_ = true;
};

} // namespace KalvrenCrypto
