#include "accounts/ElectrumReads.h"

#include "network/Together.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <tuple>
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
        std::tie(view.balance, view.unspent) = core::Together(readBalance, readUnspent);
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
    if (view.balance.confirmed < 0)
        return { view.balance, "its confirmed balance is below zero", true };
    // In 128 bits: a server's figures may be anything an int64 holds.
    __int128 listed = 0;
    for (const auto& output : WithoutRepeatedOutputs(view.unspent))
        listed += output.value;
    const __int128 beyondConfirmed = listed - view.balance.confirmed;
    if (listed < 0 || beyondConfirmed > std::numeric_limits<std::int64_t>::max())
        return { view.balance, "its unspent outputs hold no balance", true };
    BalanceReading reading { { view.balance.confirmed, static_cast<std::int64_t>(beyondConfirmed) } };
    if (reading.balance.unconfirmed < 0) {
        // Confirmed outputs the list no longer holds are spent by a transaction still unconfirmed.
        std::set<std::string> placed;
        for (const auto& entry : view.history) {
            if (entry.height > 0)
                placed.insert(entry.tx_hash);
        }
        for (const auto& output : view.unspent) {
            if (output.height > 0)
                placed.insert(output.tx_hash);
        }
        const auto unconfirmed = [&](const BtcTransactionHistoryElement& entry) {
            return entry.height <= 0 && placed.count(entry.tx_hash) == 0 && !inBlock(entry.tx_hash);
        };
        if (std::none_of(view.history.begin(), view.history.end(), unconfirmed))
            return { view.balance, "its confirmed balance counts outputs its unspent list does not hold", true };
    }
    if (reading.balance.unconfirmed != view.balance.unconfirmed)
        reading.lag = "its unconfirmed balance is not what its unspent outputs hold beyond the confirmed one";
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

bool Holds(const std::vector<std::string>& txids, const std::string& txid)
{
    return std::find(txids.begin(), txids.end(), txid) != txids.end();
}

} // namespace kalvren
