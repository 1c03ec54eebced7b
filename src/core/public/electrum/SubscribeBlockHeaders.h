#pragma once

#include "electrum/ElectrumRequest.h"

#include <string>

// "blockchain.headers.subscribe": the tip's header; the value is its "hex" member as compact
// JSON, quotes included. The server's later notifications are not part of the answer.
class SubscribeBlockHeaders final : public kalvren::electrum::ElectrumRequest<std::string> {
public:
    SubscribeBlockHeaders();

protected:
    std::optional<std::string> ReadResult(const nlohmann::json& result) override;
};
