#include "ethereum/RequestContractBalancePending.h"

#include "ethereum/Quantity.h"

#include <QJsonObject>

namespace kalvren::web3 {

RequestContractBalancePending::RequestContractBalancePending(
    const std::string& contractAddress, const std::string& callData)
    : Web3Request(QStringLiteral("eth_call"),
        { QJsonObject { { QStringLiteral("data"), QString::fromStdString(callData) },
              { QStringLiteral("to"), QString::fromStdString(contractAddress) } },
            QStringLiteral("pending") })
{
}

uint256_t RequestContractBalancePending::ReadResult(const nlohmann::json& result) const
{
    return ReadQuantity<uint256_t>(result);
}

} // namespace kalvren::web3
