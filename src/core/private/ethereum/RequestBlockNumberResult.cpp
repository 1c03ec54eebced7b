#include "ethereum/RequestBlockNumberResult.h"

#include "ethereum/Quantity.h"

namespace kalvren::web3 {

RequestBlockNumberResult::RequestBlockNumberResult()
    : Web3Request(QStringLiteral("eth_blockNumber"), {})
{
}

uint128_t RequestBlockNumberResult::ReadResult(const nlohmann::json& result) const
{
    return ReadQuantity<uint128_t>(result);
}

} // namespace kalvren::web3
