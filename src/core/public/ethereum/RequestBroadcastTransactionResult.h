#pragma once

#include "ethereum/Web3Request.h"

#include <string>

namespace kalvren::web3 {

// "eth_sendRawTransaction": broadcasts a signed transaction ("0x" and hex); the result is its hash.
class RequestBroadcastTransactionResult final : public Web3Request<std::string> {
public:
    explicit RequestBroadcastTransactionResult(const std::string& signedTransaction);

protected:
    std::string ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
