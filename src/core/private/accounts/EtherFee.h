#pragma once

#include "currency/CurrencyUnit.h"
#include "common/Numbers.h"
#include "currency/FeeInfo.h"

namespace kalvren {

// The gas price the account's transactions pay: the node's price raised by the network's
// factor (3 on the test network, the double nearest 1.2 on the main network), rounded up.
uint256_t EstimateGasPrice(const uint256_t& nodeGasPrice, bool testnet);

// The Ether fee record for a gas price estimate: the estimate times each transaction kind's
// gas limit, no deploy fee.
core::FeeInfo EtherFeeInfo(const uint256_t& estimate, const core::api::CurrencyUnit& unit);

} // namespace kalvren
