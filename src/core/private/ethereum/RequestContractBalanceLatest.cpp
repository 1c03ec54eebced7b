#include "ethereum/RequestContractBalanceLatest.h"

#include "ethereum/Quantity.h"

#include <QJsonObject>

namespace kalvren::web3 {

RequestContractBalanceLatest::RequestContractBalanceLatest(
    const std::string& contractAddress, const std::string& callData)
    : Web3Request(QStringLiteral("eth_call"),
        { QJsonObject { { QStringLiteral("data"), QString::fromStdString(callData) },
              { QStringLiteral("to"), QString::fromStdString(contractAddress) } },
            QStringLiteral("latest") })
{
}

uint256_t RequestContractBalanceLatest::ReadResult(const nlohmann::json& result) const
{
    return ReadQuantity<uint256_t>(result);
}

} // namespace kalvren::web3
