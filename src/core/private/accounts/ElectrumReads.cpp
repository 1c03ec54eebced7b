#include "accounts/ElectrumReads.h"

#include <algorithm>
#include <map>
#include <set>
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

// The elements with each key once, as confirmed when listed at a height too; the first
// listing's place is kept.
template <typename Element, typename KeyOf> std::vector<Element> WithoutRepeats(std::vector<Element> listed, const KeyOf& keyOf)
{
    // Key -> the index of its first listing in `unique`.
    std::map<decltype(keyOf(listed.front())), std::size_t> seen;
    std::vector<Element> unique;
    for (auto& element : listed) {
        const auto [place, added] = seen.emplace(keyOf(element), unique.size());
        if (added)
            unique.push_back(std::move(element));
        else if (unique[place->second].height <= 0 && element.height > 0)
            unique[place->second] = std::move(element);
    }
    return unique;
}

} // namespace

std::vector<BtcUtxoElement> WithoutRepeatedOutputs(std::vector<BtcUtxoElement> listed)
{
    return WithoutRepeats(std::move(listed), [](const BtcUtxoElement& element) { return std::pair { element.tx_hash, element.tx_pos }; });
}

ServerHistory WithoutRepeatedTransactions(ServerHistory listed)
{
    return WithoutRepeats(std::move(listed), [](const BtcTransactionHistoryElement& element) { return element.tx_hash; });
}

BalanceView ReadBalanceView(const std::function<ServerHistory()>& readHistory,
    const std::function<electrum::btc_balance::BtcBalance()>& readBalance,
    const std::function<std::vector<BtcUtxoElement>()>& readUnspent)
{
    BalanceView view;
    ServerHistory before = readHistory();
    for (int reads = 0; reads < kMaxBalanceViewReads && !view.consistent; ++reads) {
        view.balance = readBalance();
        view.unspent = readUnspent();
        view.history = readHistory();
        view.consistent = SameHistory(before, view.history);
        before = view.history;
    }
    return view;
}

BalanceReading ReadBalance(const BalanceView& view, const std::function<bool(const std::string&)>& inBlock)
{
    if (!view.consistent)
        return { view.balance, "its history changed at each balance read", true };
    BalanceReading reading { view.balance };
    if (view.balance.unconfirmed != 0) {
        std::set<std::string> mined;
        for (const auto& entry : view.history) {
            if (entry.height > 0)
                mined.insert(entry.tx_hash);
        }
        for (const auto& output : view.unspent) {
            if (output.height > 0)
                mined.insert(output.tx_hash);
        }
        const auto unconfirmed = [&](const BtcTransactionHistoryElement& entry) {
            return entry.height <= 0 && mined.count(entry.tx_hash) == 0 && !inBlock(entry.tx_hash);
        };
        if (std::none_of(view.history.begin(), view.history.end(), unconfirmed)) {
            reading.balance.unconfirmed = 0;
            reading.lag = "its balance has an unconfirmed change that no unconfirmed transaction explains";
        }
    }
    // In 128 bits: a server's figures may be anything an int64 holds.
    __int128 listed = 0;
    for (const auto& output : WithoutRepeatedOutputs(view.unspent))
        listed += output.value;
    const __int128 total = __int128 { reading.balance.confirmed } + reading.balance.unconfirmed;
    if (total < 0 || reading.balance.confirmed < 0)
        return { reading.balance, "its balance is below zero", true };
    if (total != listed)
        return { reading.balance, "its balance is not what its unspent outputs hold", true };
    return reading;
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
