#pragma once

#include "common/Numbers.h"
#include "history/HistoryDataExtractor.h"

#include <string>
#include <vector>

namespace kalvren::ethereum {
class EthereumObserver;
} // namespace kalvren::ethereum

namespace kalvren {

// Where a history pass over stored explorer rows of these kinds starts: 30 blocks below the
// highest stored block of those kinds (the explorer may list recent blocks late, and recent
// transactions gain confirmations), or 0 when the highest is below 30, nothing is stored or
// the database cannot tell.
uint128_t StoredHistoryStart(const std::vector<std::string>& kinds);

// One update of an Ether address's history from the block explorer: its normal and internal
// transactions in a block range, turned into history entries and stored.
//
// The stored explorer rows mark how far the history is complete, so they are written only
// after everything of the pass is in hand and its entries are stored: a pass that fails
// anywhere leaves the database as it was, and the next one asks for the same blocks again.
// Only the Ether rows count; token rows are another account's progress.
class EtherHistoryPass {
public:
    // `observer` must outlive the pass.
    explicit EtherHistoryPass(ethereum::EthereumObserver& observer);

    // From StoredHistoryStart of the Ether rows to the node's newest block. Throws
    // std::runtime_error "History update failed: EthereumAccount" when the observer is not
    // connected, and the node request's core::Error when it fails.
    // A stored history of `coin` with a sent entry stored without its fee lacks the gas of the
    // address's transactions: then the pass starts at block 0, once.
    void GetMinMaxBlockHeight(uint128_t& min, uint128_t& max, const std::string& coin) const;

    // Fetches the address's "txlist" and "txlistinternal" elements of the range, gives every
    // normal one (a failed one still cost gas) and every internal one that did not fail to the
    // extractor (normal ones first, each list oldest first), then
    // stores the extractor's entries and the elements. Throws std::runtime_error "ethereum
    // observer is not connected" when it is not, and an explorer request's core::Error when it
    // fails: then nothing is stored. A database failure, or an element the database refuses,
    // is logged, and then none of the explorer rows are written, so the next pass covers the
    // range again.
    void UpdateHistoryEth(const uint128_t& min, const uint128_t& max, core::HistoryDataExtractor& extractor,
        const std::string& address) const;

private:
    ethereum::EthereumObserver& m_observer;
};

} // namespace kalvren
