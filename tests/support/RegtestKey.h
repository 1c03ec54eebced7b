#pragma once

#include "bitcoin/Endorsement.h"
#include "bitcoin/PaymentAddress.h"
#include "bitcoin/Script.h"
#include "crypto/Hashes.h"
#include "keys/SegwitAddr.h"
#include "support/BcoinRegtest.h"

#include <secp256k1.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kalvren::test {

// A fixed test key whose secret is 32 bytes of `fill`, with its compressed public key, its
// HASH160 and its addresses on bcoin's regtest.
struct RegtestKey {
    bitcoin::SecretKey secret;
    std::vector<std::uint8_t> publicKey;
    crypto::Hash160 hash;

    explicit RegtestKey(std::uint8_t fill)
    {
        secret.fill(fill);
        secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        secp256k1_pubkey point;
        if (secp256k1_ec_pubkey_create(context, &point, secret.data())) {
            publicKey.resize(33);
            std::size_t size = publicKey.size();
            secp256k1_ec_pubkey_serialize(context, publicKey.data(), &size, &point, SECP256K1_EC_COMPRESSED);
        }
        secp256k1_context_destroy(context);
        hash = crypto::Hash160Of(publicKey);
    }

    std::string WitnessAddress() const
    {
        return segwit_addr::encode(BcoinRegtest::Network().bech32Prefix, 0, std::vector<std::uint8_t>(hash.begin(), hash.end()));
    }
    std::string KeyHashAddress() const
    {
        return bitcoin::PaymentAddress(BcoinRegtest::Network().payKeyHashVersion, hash).Encode();
    }
};

} // namespace kalvren::test
