#include "bitcoin/PaymentAddress.h"

#include "crypto/Base58.h"

#include <algorithm>

namespace kalvren::bitcoin {

std::optional<PaymentAddress> PaymentAddress::Decode(const std::string& text)
{
    const auto payload = crypto::DecodeBase58Check(text);
    if (!payload || payload->size() != 1 + std::tuple_size<crypto::Hash160>::value)
        return std::nullopt;
    crypto::Hash160 hash;
    std::copy(payload->begin() + 1, payload->end(), hash.begin());
    return PaymentAddress((*payload)[0], hash);
}

std::string PaymentAddress::Encode() const
{
    std::vector<std::uint8_t> payload { m_version };
    payload.insert(payload.end(), m_hash.begin(), m_hash.end());
    return crypto::EncodeBase58Check(payload);
}

std::optional<Script> PaymentAddress::OutputScript(const Network& network) const
{
    if (m_version == network.payKeyHashVersion)
        return Script::PayKeyHash(m_hash);
    if (m_version == network.payScriptHashVersion)
        return Script::PayScriptHash(m_hash);
    return std::nullopt;
}

} // namespace kalvren::bitcoin
