#include "keys/Secp256k1Scalar.h"

#include "keys/Secp256k1Context.h"

#include "utils/Utils.h"

#include <algorithm>

namespace KalvrenCrypto {
namespace {

bool IsZero(const secure_bytes_t& scalar)
{
    return std::all_of(scalar.begin(), scalar.end(), [](std::uint8_t b) { return b == 0; });
}

} // namespace

bool secp256k1_privkey_is_valid(const secure_bytes_t& key)
{
    return key.size() == 32 && secp256k1_ec_seckey_verify(Secp256k1Context(), key.data()) == 1;
}

bool secp256k1_is_below_order(const secure_bytes_t& scalar)
{
    if (scalar.size() != 32)
        return false;
    // The library's check refuses zero as a key; zero is below the order all the same.
    return IsZero(scalar) || secp256k1_ec_seckey_verify(Secp256k1Context(), scalar.data()) == 1;
}

secure_bytes_t secp256k1_privkey_tweak_add(const secure_bytes_t& key, const secure_bytes_t& tweak)
{
    if (!secp256k1_privkey_is_valid(key) || !secp256k1_is_below_order(tweak))
        return {};
    secure_bytes_t sum = key;
    // Not every library version takes a zero tweak; adding zero changes nothing anyway.
    if (IsZero(tweak))
        return sum;
    if (secp256k1_ec_seckey_tweak_add(Secp256k1Context(), sum.data(), tweak.data()) != 1) {
        kalvren::utils::Wipe(sum);
        return {};
    }
    return sum;
}

} // namespace KalvrenCrypto
