#include "ethereum/RequestContractBalance.h"

#include "ethereum/Quantity.h"

#include <QJsonObject>

namespace kalvren::web3 {

RequestContractBalance::RequestContractBalance(
    const std::string& contractAddress, const std::string& callData, BlockTag tag)
    : Web3Request(QStringLiteral("eth_call"),
        { QJsonObject { { QStringLiteral("data"), QString::fromStdString(callData) },
              { QStringLiteral("to"), QString::fromStdString(contractAddress) } },
            BlockTagText(tag) })
{
}

uint256_t RequestContractBalance::ReadResult(const nlohmann::json& result) const
{
    return ReadQuantity<uint256_t>(result);
}

} // namespace kalvren::web3
