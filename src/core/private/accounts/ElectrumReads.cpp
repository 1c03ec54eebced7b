#include "accounts/ElectrumReads.h"

#include <algorithm>
#include <map>
#include <utility>

namespace kalvren {
namespace {

using electrum::btc_transaction_history::BtcTransactionHistoryElement;
using electrum::btc_utxo::BtcUtxoElement;

bool SameHistory(const ServerHistory& left, const ServerHistory& right)
{
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
        [](const BtcTransactionHistoryElement& a, const BtcTransactionHistoryElement& b) {
            return a.tx_hash == b.tx_hash && a.height == b.height;
        });
}

} // namespace

std::vector<BtcUtxoElement> WithoutRepeatedOutputs(std::vector<BtcUtxoElement> listed)
{
    // Output -> the index of its first listing in `unique`.
    std::map<std::pair<std::string, std::int64_t>, std::size_t> seen;
    std::vector<BtcUtxoElement> unique;
    for (auto& element : listed) {
        const auto [place, added] = seen.emplace(std::pair { element.tx_hash, element.tx_pos }, unique.size());
        if (added)
            unique.push_back(std::move(element));
        else if (unique[place->second].height <= 0 && element.height > 0)
            unique[place->second] = std::move(element);
    }
    return unique;
}

BalanceView ReadBalanceView(
    const std::function<ServerHistory()>& readHistory, const std::function<electrum::btc_balance::BtcBalance()>& readBalance)
{
    BalanceView view;
    ServerHistory before = readHistory();
    for (int reads = 0; reads < kMaxBalanceViewReads && !view.consistent; ++reads) {
        view.balance = readBalance();
        view.history = readHistory();
        view.consistent = SameHistory(before, view.history);
        before = view.history;
    }
    return view;
}

bool UnconfirmedChangeExplained(const BalanceView& view)
{
    return view.balance.unconfirmed == 0
        || std::any_of(view.history.begin(), view.history.end(), [](const auto& entry) { return entry.height <= 0; });
}

std::vector<std::string> TxidsOf(const ServerHistory& history)
{
    std::vector<std::string> txids;
    txids.reserve(history.size());
    for (const auto& element : history)
        txids.push_back(element.tx_hash);
    return txids;
}

} // namespace kalvren
