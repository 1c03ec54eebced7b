#include "ethereum/RequestGasPriceResult.h"

#include "ethereum/Quantity.h"

namespace kalvren::web3 {

RequestGasPriceResult::RequestGasPriceResult()
    : Web3Request(QStringLiteral("eth_gasPrice"), {})
{
}

uint256_t RequestGasPriceResult::ReadResult(const nlohmann::json& result) const
{
    return ReadQuantity<uint256_t>(result);
}

} // namespace kalvren::web3
