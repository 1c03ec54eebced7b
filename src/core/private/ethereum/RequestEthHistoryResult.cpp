#include "ethereum/RequestEthHistoryResult.h"

namespace kalvren::etherscan {

RequestEthHistoryResult::RequestEthHistoryResult(const QUrl& explorerAddress, const std::string& apiKey,
    const std::string& address, const uint128_t& startBlock, const uint128_t& endBlock)
    : ExplorerListRequest(explorerAddress,
        QStringLiteral("/api?module=account&action=txlist"
                       "&address=%1&startblock=%2&endblock=%3&sort=asc&apikey=%4")
            .arg(QString::fromStdString(address), QString::fromStdString(startBlock.str()),
                QString::fromStdString(endBlock.str()), QString::fromStdString(apiKey)))
{
}

} // namespace kalvren::etherscan
