#include "ethereum/EtherscanPingRequest.h"

namespace kalvren::etherscan {

PingRequest::PingRequest(const QUrl& explorerAddress, const std::string& apiKey)
    : m_url(explorerAddress.toString()
        + QStringLiteral("/api?module=stats&action=ethsupply&apikey=%1").arg(QString::fromStdString(apiKey)))
{
}

std::string PingRequest::ReadResult(const nlohmann::json& result) const { return result.get<std::string>(); }

} // namespace kalvren::etherscan
