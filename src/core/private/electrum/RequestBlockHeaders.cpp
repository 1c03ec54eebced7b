#include "electrum/RequestBlockHeaders.h"

#include "crypto/Hex.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

using kalvren::bitcoin::BlockHeader;
using kalvren::electrum::HeadersForm;

namespace kalvren::electrum {

HeadersForm HeadersFormOf(const std::string& protocol)
{
    // "1.6", "1.6.0", "1.10": a major above 1, or a minor of 6 or more.
    unsigned major = 0;
    unsigned minor = 0;
    std::size_t at = 0;
    const auto number = [&](unsigned& value) {
        const std::size_t from = at;
        while (at < protocol.size() && protocol[at] >= '0' && protocol[at] <= '9' && at - from < 6)
            value = value * 10 + static_cast<unsigned>(protocol[at++] - '0');
        return at > from;
    };
    if (!number(major) || at >= protocol.size() || protocol[at++] != '.' || !number(minor))
        return HeadersForm::Hex;
    return major > 1 || (major == 1 && minor >= 6) ? HeadersForm::List : HeadersForm::Hex;
}

} // namespace kalvren::electrum

namespace {

// The bytes of `count` headers in hex, which must be exactly that many.
std::vector<std::uint8_t> HeaderBytes(const std::string& hex, std::size_t count)
{
    const auto bytes = kalvren::crypto::DecodeHex(hex);
    if (hex.size() % 2 != 0 || bytes.size() != count * BlockHeader::kSize)
        throw std::invalid_argument("headers of another length than their count");
    return bytes;
}

} // namespace

RequestBlockHeaders::RequestBlockHeaders(std::uint32_t startHeight, std::uint32_t count, HeadersForm form)
    : ElectrumRequest(QStringLiteral("blockchain.block.headers"), { QString::number(startHeight), QString::number(count) })
    , m_form(form)
{
}

std::optional<RequestBlockHeaders::ResultType> RequestBlockHeaders::ReadResult(const nlohmann::json& result)
{
    if (!result.is_object())
        return std::nullopt;
    const auto count = result.at("count").get<std::uint32_t>();
    std::vector<std::uint8_t> bytes;
    if (m_form == HeadersForm::Hex) {
        bytes = HeaderBytes(result.at("hex").get<std::string>(), count);
    } else {
        const nlohmann::json& list = result.at("headers");
        if (!list.is_array() || list.size() != count)
            throw std::invalid_argument("a list of another length than its count");
        for (const auto& header : list) {
            const auto one = HeaderBytes(header.get<std::string>(), 1);
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
    }
    ResultType answer;
    answer.max = result.value("max", 0u);
    for (std::size_t offset = 0; offset < bytes.size(); offset += BlockHeader::kSize)
        answer.headers.push_back(*BlockHeader::Parse(bytes.data() + offset, BlockHeader::kSize));
    return answer;
}
