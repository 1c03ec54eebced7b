#include "ethereum/RequestBlockTimeStamp.h"

#include "ethereum/Quantity.h"

namespace kalvren::web3 {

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
