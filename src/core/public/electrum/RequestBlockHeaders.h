#pragma once

#include "bitcoin/BlockHeader.h"
#include "electrum/ElectrumRequest.h"

#include <cstdint>
#include <vector>

namespace kalvren::electrum {

// What "blockchain.block.headers" answers: the headers from the start height on, fewer than
// asked when the server's chain ends first, and the most the server gives in one answer.
struct BlockHeadersAnswer {
    std::vector<bitcoin::BlockHeader> headers;
    std::uint32_t max = 0;
};

} // namespace kalvren::electrum

// "blockchain.block.headers" [start height, count]. A "hex" that is not "count" headers of 80
// bytes settles the request with error 2 "Malformed JsonRpc answer;".
class RequestBlockHeaders final : public kalvren::electrum::ElectrumRequest<kalvren::electrum::BlockHeadersAnswer> {
public:
    RequestBlockHeaders(std::uint32_t startHeight, std::uint32_t count);

protected:
    std::optional<ResultType> ReadResult(const nlohmann::json& result) override;
};
