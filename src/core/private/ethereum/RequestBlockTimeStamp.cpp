#include "ethereum/RequestBlockTimeStamp.h"

#include "ethereum/Quantity.h"

#include <sstream>

namespace kalvren::web3 {
namespace {

// The node's quantity form: "0x" and hex digits without leading zeros.
QString QuantityText(const uint128_t& value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return QString::fromStdString(text.str());
}

} // namespace

RequestBlockTimeStamp::RequestBlockTimeStamp(const uint128_t& blockNumber)
    : Web3Request(QStringLiteral("eth_getBlockByNumber"), { QuantityText(blockNumber), false })
{
}

uint128_t RequestBlockTimeStamp::ReadResult(const nlohmann::json& result) const
{
    if (result.is_null())
        throw core::Error(4, "Block not found");
    return ReadQuantity<uint128_t>(result.at("timestamp"));
}

} // namespace kalvren::web3
