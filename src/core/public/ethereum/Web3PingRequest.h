#pragma once

#include "ethereum/Web3Request.h"

#include <string>

namespace kalvren::web3 {

// "web3_clientVersion": the Ethereum observer's ping of the node; the result is the node's
// name and version.
class PingRequest final : public Web3Request<std::string> {
public:
    PingRequest();

protected:
    std::string ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
