/*
 * Does point arithmetic on secp256k1 for addition and for multiplication by secret scalars. The
 * library's public key type cannot hold the point at infinity, so `infinity_` records it
 * separately and `point_` is meaningful only while that flag is false. Each operation handles
 * infinity and the zero scalar itself before it calls the library, which accepts neither.
 */
#include "keys/Secp256k1Point.h"

#include "keys/Secp256k1Context.h"

#include "utils/Utils.h"

#include <algorithm>
#include <stdexcept>

namespace KalvrenCrypto {
namespace {

// Reads a scalar below n into `out`; false when it is larger. Sets `zero` for the scalar 0,
// which the library does not take as a multiplier.
bool ReadGroupScalar(const secure_bytes_t& bytes, scalar32_t& out, bool& zero)
{
    if (!ReadScalar(bytes, out))
        return false;
    zero = std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; });
    // The key check accepts 1 to n - 1, so zero has to be let through separately.
    return zero || secp256k1_ec_seckey_verify(Secp256k1Context(), out.data()) == 1;
}

// Wipes the scalar on each way out, exceptions included. It holds a reference, so it must be
// declared after the array it guards and is then destroyed before it.
struct ScalarGuard {
    scalar32_t& scalar;
    ~ScalarGuard() { kalvren::utils::ZeroMemorySecure(scalar.data(), scalar.size()); }
};

} // namespace

secp256k1_point::secp256k1_point(const secure_bytes_t& bytes)
{
    this->bytes(bytes);
}

secure_bytes_t secp256k1_point::bytes() const
{
    // Infinity has no x coordinate to put into the 33-byte form, so it cannot be written out.
    if (infinity_)
        throw std::runtime_error("secp256k1_point::get() - EC_POINT_point2bn failed.");
    secure_bytes_t out(33);
    std::size_t size = out.size();
    if (secp256k1_ec_pubkey_serialize(Secp256k1Context(), out.data(), &size, &point_, SECP256K1_EC_COMPRESSED) != 1
        || size != out.size())
        throw std::runtime_error("secp256k1_point::get() - EC_POINT_point2bn failed.");
    return out;
}

// Parsing goes to a local value, so bytes that are no curve point throw and leave the current
// point unchanged.
void secp256k1_point::bytes(const secure_bytes_t& bytes)
{
    secp256k1_pubkey parsed {};
    if (bytes.empty() || secp256k1_ec_pubkey_parse(Secp256k1Context(), &parsed, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("secp256k1_point::set() - EC_POINT_bn2point failed.");
    point_ = parsed;
    infinity_ = false;
}

secp256k1_point& secp256k1_point::operator+=(const secp256k1_point& rhs)
{
    if (rhs.infinity_)
        return *this;
    if (infinity_) {
        *this = rhs;
        return *this;
    }
    const secp256k1_pubkey* terms[2] = { &point_, &rhs.point_ };
    // The sum needs its own storage because both operands are still being read. That also makes
    // adding a point to itself work: 2G += 2G gives 4G.
    secp256k1_pubkey sum {};
    // The library fails only when the sum is the point at infinity (P = -Q).
    if (secp256k1_ec_pubkey_combine(Secp256k1Context(), &sum, terms, 2) == 1) {
        point_ = sum;
    } else {
        point_ = {};
        infinity_ = true;
    }
    return *this;
}

// Multiplies in place: 2G times 3 gives 6G. The scalar is checked before the infinity case, so one
// at or above n throws even when the result would be infinity anyway.
secp256k1_point& secp256k1_point::operator*=(const secure_bytes_t& scalar)
{
    scalar32_t s {};
    ScalarGuard guard { s };
    bool zero = false;
    if (!ReadGroupScalar(scalar, s, zero))
        throw std::runtime_error("secp256k1_point::operator*=  - BN_bin2bn failed.");
    if (infinity_)
        return *this;
    if (zero) {
        point_ = {};
        infinity_ = true;
        return *this;
    }
    if (secp256k1_ec_pubkey_tweak_mul(Secp256k1Context(), &point_, s.data()) != 1)
        throw std::runtime_error("secp256k1_point::operator*=  - EC_POINT_mul failed.");
    return *this;
}

// Adds s·G to the present point and does not replace it: from 2G with s = 3 the result is 5G.
void secp256k1_point::generator_mul(const secure_bytes_t& scalar)
{
    scalar32_t s {};
    ScalarGuard guard { s };
    bool zero = false;
    if (!ReadGroupScalar(scalar, s, zero))
        throw std::runtime_error("secp256k1_point::generator_mul  - BN_bin2bn failed.");
    if (zero)
        return;
    // Infinity plus s·G is just s·G, and the tweak call below needs a valid starting point.
    if (infinity_) {
        if (secp256k1_ec_pubkey_create(Secp256k1Context(), &point_, s.data()) != 1)
            throw std::runtime_error("secp256k1_point::generator_mul - EC_POINT_mul failed.");
        infinity_ = false;
        return;
    }
    // The library fails only when s·G = -P, so the sum is the point at infinity.
    if (secp256k1_ec_pubkey_tweak_add(Secp256k1Context(), &point_, s.data()) != 1) {
        point_ = {};
        infinity_ = true;
    }
}

// The former point is ignored: with s = 3 the result is 3G whatever was held before.
void secp256k1_point::set_generator_mul(const secure_bytes_t& scalar)
{
    scalar32_t s {};
    ScalarGuard guard { s };
    bool zero = false;
    if (!ReadGroupScalar(scalar, s, zero))
        throw std::runtime_error("secp256k1_point::set_generator_mul  - BN_bin2bn failed.");
    if (zero) {
        point_ = {};
        infinity_ = true;
        return;
    }
    if (secp256k1_ec_pubkey_create(Secp256k1Context(), &point_, s.data()) != 1)
        throw std::runtime_error("secp256k1_point::set_generator_mul - EC_POINT_mul failed.");
    infinity_ = false;
}

} // namespace KalvrenCrypto
