#include "ethereum/RequestBalancePending.h"

#include "ethereum/Quantity.h"

namespace kalvren::web3 {

RequestBalancePending::RequestBalancePending(const std::string& address)
    : Web3Request(QStringLiteral("eth_getBalance"), { QString::fromStdString(address), QStringLiteral("pending") })
{
}

uint256_t RequestBalancePending::ReadResult(const nlohmann::json& result) const
{
    return ReadQuantity<uint256_t>(result);
}

} // namespace kalvren::web3
