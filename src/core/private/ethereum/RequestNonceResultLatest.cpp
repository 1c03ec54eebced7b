#include "ethereum/RequestNonceResultLatest.h"

#include "ethereum/Quantity.h"

namespace kalvren::web3 {

RequestNonceResultLatest::RequestNonceResultLatest(const std::string& address)
    : Web3Request(
        QStringLiteral("eth_getTransactionCount"), { QString::fromStdString(address), QStringLiteral("latest") })
{
}

uint128_t RequestNonceResultLatest::ReadResult(const nlohmann::json& result) const
{
    return ReadQuantity<uint128_t>(result);
}

} // namespace kalvren::web3
