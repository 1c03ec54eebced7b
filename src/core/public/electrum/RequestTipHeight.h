#pragma once

#include "electrum/ElectrumRequest.h"

#include <cstdint>

// "blockchain.headers.subscribe" read for the height of the server's tip. The server's later
// notifications are not part of the answer.
class RequestTipHeight final : public kalvren::electrum::ElectrumRequest<std::int64_t> {
public:
    RequestTipHeight();

protected:
    std::optional<std::int64_t> ReadResult(const nlohmann::json& result) override;
};
