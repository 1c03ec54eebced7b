#pragma once

#include "electrum/ElectrumRequest.h"

#include <string>

// "blockchain.scripthash.subscribe": the status of one script hash as compact JSON: a quoted
// hash text, or null for a script hash without history.
class SubscribeScriptHashMessage final : public kalvren::electrum::ElectrumRequest<std::string> {
public:
    explicit SubscribeScriptHashMessage(const std::string& scriptHash);

protected:
    std::optional<std::string> ReadResult(const nlohmann::json& result) override;
};
