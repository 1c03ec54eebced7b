#pragma once

#include "electrum/ElectrumRequest.h"

#include <cstdint>
#include <string>

// "blockchain.estimatefee": the fee rate in whole coins per kilobyte for confirmation within
// the given number of blocks, as the server's number in compact JSON ("-1" or "null" when the
// server has no estimate, "1e-05", "-1.0").
class RequestEstimateFeeMessage final : public kalvren::electrum::ElectrumRequest<std::string> {
public:
    explicit RequestEstimateFeeMessage(std::int64_t blocks);

protected:
    std::optional<std::string> ReadResult(const nlohmann::json& result) override;
};
