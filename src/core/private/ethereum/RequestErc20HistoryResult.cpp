#include "ethereum/RequestErc20HistoryResult.h"

namespace kalvren::etherscan {

RequestErc20HistoryResult::RequestErc20HistoryResult(const QUrl& explorerAddress, const std::string& apiKey,
    const std::string& address, const std::string& contractAddress, const uint128_t& startBlock,
    const uint128_t& endBlock)
    : ExplorerListRequest(explorerAddress,
        QStringLiteral("/api?module=account&action=tokentx"
                       "&contractaddress=%1&address=%2&startblock=%3&endblock=%4&sort=asc&apikey=%5")
            .arg(QString::fromStdString(contractAddress), QString::fromStdString(address),
                QString::fromStdString(startBlock.str()), QString::fromStdString(endBlock.str()),
                QString::fromStdString(apiKey)))
{
}

} // namespace kalvren::etherscan
