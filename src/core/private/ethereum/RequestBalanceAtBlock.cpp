#include "ethereum/RequestBalanceAtBlock.h"

#include "ethereum/Quantity.h"

namespace kalvren::web3 {

RequestBalanceAtBlock::RequestBalanceAtBlock(const std::string& address, const uint128_t& block)
    : Web3Request(QStringLiteral("eth_getBalance"), { QString::fromStdString(address), QuantityText(block) })
{
}

uint256_t RequestBalanceAtBlock::ReadResult(const nlohmann::json& result) const
{
    return ReadQuantity<uint256_t>(result);
}

} // namespace kalvren::web3
