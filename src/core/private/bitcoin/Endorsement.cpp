#include "bitcoin/Endorsement.h"

#include "keys/Secp256k1Context.h"

#include <stdexcept>

namespace kalvren::bitcoin {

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

    const secp256k1_context* context = KalvrenCrypto::Secp256k1Context();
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
