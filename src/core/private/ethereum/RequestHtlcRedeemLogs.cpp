#include "ethereum/RequestHtlcRedeemLogs.h"

#include <QJsonArray>
#include <QJsonObject>

#include <nlohmann/json.hpp>

namespace kalvren::web3 {

RequestHtlcRedeemLogs::RequestHtlcRedeemLogs(const std::string& address)
    : Web3Request(QStringLiteral("eth_getLogs"),
        { QJsonObject { { QStringLiteral("address"), QString::fromStdString(address) },
            { QStringLiteral("topics"), QJsonArray { QString::fromLatin1(kHtlcRedeemedTopic) } },
            { QStringLiteral("fromBlock"), QStringLiteral("earliest") },
            { QStringLiteral("toBlock"), QStringLiteral("latest") } } })
{
}

std::vector<HtlcRedeemLog> RequestHtlcRedeemLogs::ReadResult(const nlohmann::json& result) const
{
    std::vector<HtlcRedeemLog> logs;
    for (const nlohmann::json& entry : result) {
        if (entry.value("removed", false))
            continue;
        logs.push_back({ entry.at("transactionHash").get<std::string>(), entry.at("data").get<std::string>() });
    }
    return logs;
}

} // namespace kalvren::web3
