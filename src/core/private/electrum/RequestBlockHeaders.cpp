#include "electrum/RequestBlockHeaders.h"

#include "crypto/Hex.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

using kalvren::bitcoin::BlockHeader;

RequestBlockHeaders::RequestBlockHeaders(std::uint32_t startHeight, std::uint32_t count)
    : ElectrumRequest(QStringLiteral("blockchain.block.headers"), { QString::number(startHeight), QString::number(count) })
{
}

std::optional<RequestBlockHeaders::ResultType> RequestBlockHeaders::ReadResult(const nlohmann::json& result)
{
    if (!result.is_object())
        return std::nullopt;
    const std::string hex = result.at("hex").get<std::string>();
    const auto count = result.at("count").get<std::uint32_t>();
    const auto bytes = kalvren::crypto::DecodeHex(hex);
    if (hex.size() % 2 != 0 || bytes.size() != static_cast<std::size_t>(count) * BlockHeader::kSize)
        throw std::invalid_argument("headers of another length than their count");
    ResultType answer;
    answer.max = result.value("max", 0u);
    for (std::size_t offset = 0; offset < bytes.size(); offset += BlockHeader::kSize)
        answer.headers.push_back(*BlockHeader::Parse(bytes.data() + offset, BlockHeader::kSize));
    return answer;
}
