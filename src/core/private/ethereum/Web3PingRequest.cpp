#include "ethereum/Web3PingRequest.h"

namespace kalvren::web3 {

PingRequest::PingRequest()
    : Web3Request(QStringLiteral("web3_clientVersion"), {})
{
}

std::string PingRequest::ReadResult(const nlohmann::json& result) const { return result.get<std::string>(); }

} // namespace kalvren::web3
