#pragma once

#include "bitcoin/BlockHeader.h"
#include "electrum/ElectrumRequest.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kalvren::electrum {

// What "blockchain.block.headers" answers: the headers from the start height on, fewer than
// asked when the server's chain ends first, and the most the server gives in one answer.
struct BlockHeadersAnswer {
    std::vector<bitcoin::BlockHeader> headers;
    std::uint32_t max = 0;
};

// How "blockchain.block.headers" carries its headers: before protocol 1.6 as one "hex" of them
// all, from 1.6 on as a "headers" list of one hex each.
enum class HeadersForm { Hex, List };

// The form a server answers in under the agreed `protocol` ("1.4.3", "1.6"); Hex for a text that
// names no version, the form every server of the range before 1.6 speaks.
HeadersForm HeadersFormOf(const std::string& protocol);

} // namespace kalvren::electrum

// "blockchain.block.headers" [start height, count], read in `form`. An answer in the other
// form, or whose headers are not "count" of 80 bytes, settles the request with error 2
// "Malformed JsonRpc answer;".
class RequestBlockHeaders final : public kalvren::electrum::ElectrumRequest<kalvren::electrum::BlockHeadersAnswer> {
public:
    RequestBlockHeaders(std::uint32_t startHeight, std::uint32_t count, kalvren::electrum::HeadersForm form);

protected:
    std::optional<ResultType> ReadResult(const nlohmann::json& result) override;

private:
    const kalvren::electrum::HeadersForm m_form;
};
