#pragma once

#include "common/Numbers.h"
#include "ethereum/Web3Request.h"

#include <string>

namespace kalvren::web3 {

// "eth_getTransactionCount": the transactions sent from an address, pending ones included.
class RequestNonceResultPending final : public Web3Request<uint128_t> {
public:
    explicit RequestNonceResultPending(const std::string& address);

protected:
    uint128_t ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
