#pragma once

#include "electrum/ElectrumRequest.h"

#include <string>

// "blockchain.transaction.broadcast": sends a raw transaction (hex); the value is the
// transaction hash the server returns. A refusal arrives as the server's error.
class SendTransactionMessage final : public kalvren::electrum::ElectrumRequest<std::string> {
public:
    explicit SendTransactionMessage(const std::string& rawTransactionHex);

protected:
    std::optional<std::string> ReadResult(const nlohmann::json& result) override;
};
