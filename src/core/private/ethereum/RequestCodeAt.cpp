#include "ethereum/RequestCodeAt.h"

namespace kalvren::web3 {

RequestCodeAt::RequestCodeAt(const std::string& address)
    : Web3Request(QStringLiteral("eth_getCode"), { QString::fromStdString(address), QStringLiteral("latest") })
{
}

std::string RequestCodeAt::ReadResult(const nlohmann::json& result) const { return result.get<std::string>(); }

} // namespace kalvren::web3
