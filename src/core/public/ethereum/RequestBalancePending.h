#pragma once

#include "common/Numbers.h"
#include "ethereum/Web3Request.h"

#include <string>

namespace kalvren::web3 {

// "eth_getBalance": an address's balance in wei, pending transactions included.
class RequestBalancePending final : public Web3Request<uint256_t> {
public:
    explicit RequestBalancePending(const std::string& address);

protected:
    uint256_t ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
