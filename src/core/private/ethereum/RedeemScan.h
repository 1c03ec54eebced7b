#pragma once

#include "common/Numbers.h"
#include "ethereum/EthHistoryElement.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kalvren::ethereum {

// What the redeem scan asks of the chain. Each may throw, which ends the scan with that error.
struct RedeemScanQueries {
    // The number of the newest block.
    std::function<uint128_t()> currentBlock;
    // The transactions the contract received in blocks `start` to `end`, both included, oldest
    // first.
    std::function<std::vector<etherscan::eth_history::EthHistoryElement>(uint128_t start, uint128_t end)> transactions;
    // A block's time stamp; asked only when the scan has a lower time bound.
    std::function<uint128_t(uint128_t block)> blockTime;
};

// The redeem call looked for: sent to `contractAddress` by anyone, with call data whose hash is
// `secretHash`. The address as the explorer writes it ("0x" and 40 hex digits, any case).
struct RedeemScanTarget {
    std::string contractAddress;
    std::string secretHash;
    // Applied to every examined transaction's call data (hex without "0x").
    std::function<std::string(const std::string&)> hashFunction;
    // Transactions older than this (Unix seconds) are not looked at.
    std::optional<long long> minTimeStamp;
};

// Walks the chain back from the newest block in windows of 30 blocks (neighbours share their
// boundary block), newest transaction first, and returns the first redeem call met, or nothing
// once it meets a transaction older than the time bound, a window wholly older than it, or block
// 0. A transaction whose time stamp is not a decimal number is skipped and logged.
std::optional<etherscan::eth_history::EthHistoryElement> FindRedeemTransaction(
    const RedeemScanTarget& target, const RedeemScanQueries& queries);

} // namespace kalvren::ethereum
