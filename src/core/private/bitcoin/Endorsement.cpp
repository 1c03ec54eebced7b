#include "bitcoin/Endorsement.h"

#include "crypto/OpenSSLRandomNumberGenerator.h"
#include "utils/Utils.h"

#include <secp256k1.h>

#include <stdexcept>

namespace kalvren::bitcoin {
namespace {

// One signing context for the process, randomised once against side channels. Signing only
// reads it, so threads may share it.
const secp256k1_context* SigningContext()
{
    static secp256k1_context* const context = [] {
        secp256k1_context* created = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        std::vector<std::uint8_t> seed = OpenSSLRandomNumberGenerator().getRandomBytes(32);
        const int randomised = secp256k1_context_randomize(created, seed.data());
        utils::Wipe(seed);
        if (!randomised)
            throw std::runtime_error("secp256k1 context randomisation failed");
        return created;
    }();
    return context;
}

} // namespace

std::optional<std::vector<std::uint8_t>> CreateEndorsement(const SecretKey& secretKey, const Script& scriptCode,
    const Transaction& transaction, std::uint32_t index, std::uint8_t sighashType, SignatureVersion version,
    std::uint64_t value, const WitnessV0Midstate* midstate)
{
    crypto::Hash256 digest;
    try {
        digest = SignatureHash(transaction, index, scriptCode, sighashType, version, value, midstate);
    } catch (const std::logic_error&) {
        return std::nullopt;
    }

    const secp256k1_context* context = SigningContext();
    if (!secp256k1_ec_seckey_verify(context, secretKey.data()))
        return std::nullopt;
    secp256k1_ecdsa_signature signature;
    // A null nonce function selects RFC 6979.
    if (!secp256k1_ecdsa_sign(context, &signature, digest.data(), secretKey.data(), nullptr, nullptr))
        return std::nullopt;
    secp256k1_ecdsa_signature_normalize(context, &signature, &signature);

    std::vector<std::uint8_t> endorsement(72);
    std::size_t size = endorsement.size();
    if (!secp256k1_ecdsa_signature_serialize_der(context, endorsement.data(), &size, &signature))
        return std::nullopt;
    endorsement.resize(size);
    endorsement.push_back(sighashType);
    return endorsement;
}

} // namespace kalvren::bitcoin
