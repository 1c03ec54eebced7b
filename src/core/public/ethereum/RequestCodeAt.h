#pragma once

#include "ethereum/Web3Request.h"

#include <string>

namespace kalvren::web3 {

// "eth_getCode" at the latest block: the code an address holds, "0x" and hex digits; "0x" alone
// when it holds none (an account, or a contract that destroyed itself).
class RequestCodeAt final : public Web3Request<std::string> {
public:
    explicit RequestCodeAt(const std::string& address);

protected:
    std::string ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
