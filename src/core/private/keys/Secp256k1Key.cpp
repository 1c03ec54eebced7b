/*
 * Holds a secp256k1 key that is unset, public only, or a full pair, told apart by `set_` and
 * `hasPrivKey_`. Setting a private key also computes its public key, while setting a public key
 * discards the private one, so the two halves belong together. Both setters work on local values
 * first, and a rejected input leaves the former key in place.
 */
#include "keys/Secp256k1Key.h"

#include "keys/Secp256k1Context.h"

#include "utils/Utils.h"

#include <stdexcept>

namespace KalvrenCrypto {

secp256k1_key::~secp256k1_key()
{
    wipePrivKey();
}

// Only the private half goes; the public key and `set_` stay, so getPubKey still works afterwards.
void secp256k1_key::wipePrivKey()
{
    kalvren::utils::ZeroMemorySecure(privkey_.data(), privkey_.size());
    hasPrivKey_ = false;
}

secure_bytes_t secp256k1_key::getPrivKey() const
{
    if (!set_)
        throw std::runtime_error("secp256k1_key::getPrivKey() : key is not set.");
    if (!hasPrivKey_)
        throw std::runtime_error("secp256k1_key::getPrivKey() : EC_KEY_get0_private_key failed.");
    return secure_bytes_t(privkey_.begin(), privkey_.end());
}

void secp256k1_key::setPrivKey(const secure_bytes_t& privkey)
{
    scalar32_t scalar {};
    secp256k1_pubkey pubkey {};
    // Creating the public key is also the range check: the library refuses zero and values at or
    // above the group order.
    const bool valid = ReadScalar(privkey, scalar) && secp256k1_ec_pubkey_create(Secp256k1Context(), &pubkey, scalar.data()) == 1;
    if (!valid) {
        kalvren::utils::ZeroMemorySecure(scalar.data(), scalar.size());
        throw std::runtime_error("secp256k1_key::setPrivKey() : EC_KEY_set_private_key failed.");
    }
    privkey_ = scalar;
    kalvren::utils::ZeroMemorySecure(scalar.data(), scalar.size());
    hasPrivKey_ = true;
    pubkey_ = pubkey;
    set_ = true;
}

secure_bytes_t secp256k1_key::getPubKey(bool compressed) const
{
    if (!set_)
        throw std::runtime_error("secp256k1_key::getPubKey() : key is not set.");
    // The compressed form is one prefix byte plus the 32-byte x coordinate; the uncompressed form
    // adds the 32-byte y.
    secure_bytes_t out(compressed ? 33 : 65);
    std::size_t size = out.size();
    if (secp256k1_ec_pubkey_serialize(Secp256k1Context(), out.data(), &size, &pubkey_,
            compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED)
        != 1)
        throw std::runtime_error("secp256k1_key::getPubKey() : i2o_ECPublicKey failed.");
    if (size != out.size())
        throw std::runtime_error("secp256k1_key::getPubKey() : i2o_ECPublicKey returned unexpected size.");
    return out;
}

void secp256k1_key::setPubKey(const secure_bytes_t& pubkey)
{
    if (pubkey.empty())
        throw std::runtime_error("secp256k1_key::setPubKey() : pubkey is empty.");
    secp256k1_pubkey parsed {};
    if (secp256k1_ec_pubkey_parse(Secp256k1Context(), &parsed, pubkey.data(), pubkey.size()) != 1)
        throw std::runtime_error("secp256k1_key::setPubKey() : o2i_ECPublicKey failed.");
    // The old private key would not match the new public key. It is wiped only after parsing
    // succeeded, so bad input does not cost the caller the key.
    wipePrivKey();
    pubkey_ = parsed;
    set_ = true;
}

} // namespace KalvrenCrypto
