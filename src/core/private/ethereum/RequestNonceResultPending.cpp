#include "ethereum/RequestNonceResultPending.h"

#include "ethereum/Quantity.h"

namespace kalvren::web3 {

RequestNonceResultPending::RequestNonceResultPending(const std::string& address)
    : Web3Request(
        QStringLiteral("eth_getTransactionCount"), { QString::fromStdString(address), QStringLiteral("pending") })
{
}

uint128_t RequestNonceResultPending::ReadResult(const nlohmann::json& result) const
{
    return ReadQuantity<uint128_t>(result);
}

} // namespace kalvren::web3
