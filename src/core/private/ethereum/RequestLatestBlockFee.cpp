#include "ethereum/RequestLatestBlockFee.h"

#include "ethereum/Quantity.h"

#include <nlohmann/json.hpp>

namespace kalvren::web3 {

RequestLatestBlockFee::RequestLatestBlockFee()
    : Web3Request(QStringLiteral("eth_getBlockByNumber"), { QStringLiteral("latest"), false })
{
}

LatestBlockFee RequestLatestBlockFee::ReadResult(const nlohmann::json& result) const
{
    if (result.is_null())
        throw core::Error(4, "Block not found");
    LatestBlockFee fee;
    fee.number = ReadQuantity<uint128_t>(result.at("number"));
    const auto baseFee = result.find("baseFeePerGas");
    if (baseFee != result.end() && !baseFee->is_null())
        fee.baseFee = ReadQuantity<uint256_t>(*baseFee);
    return fee;
}

} // namespace kalvren::web3
