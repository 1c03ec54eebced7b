/*
 * Asks an Electrum server about one script through the observer, with the requests made on a
 * worker by CallOnWorker. WaitUntilServerLists repeats the history request until a txid shows up
 * or the time runs out, and ReadScriptAnswers takes a single snapshot of history, balance and
 * unspent list.
 */
#include "support/ElectrumViews.h"

#include "electrum/RequestBalanceMessage.h"
#include "electrum/RequestHistoryMessage.h"
#include "electrum/RequestUnspentMessage.h"
#include "support/EventLoop.h"

#include <algorithm>
#include <stdexcept>

namespace kalvren::test {

void WaitUntilServerLists(electrum::ElectrumObserver& observer, const std::string& scriptHash, const std::string& txid,
    std::chrono::milliseconds timeout)
{
    const auto listed = [&] {
        const auto history = CallOnWorker([&] {
            return observer.SendRequest<RequestHistoryMessage::ResultType, RequestHistoryMessage>(scriptHash);
        });
        // Only the txid is compared, not the height, so a mempool entry ends the wait as well as a
        // mined one.
        return std::any_of(history.begin(), history.end(), [&](const auto& entry) { return entry.tx_hash == txid; });
    };
    if (!SpinUntil(listed, timeout))
        throw std::runtime_error("the Electrum server does not list " + txid);
}

ScriptAnswers ReadScriptAnswers(electrum::ElectrumObserver& observer, const std::string& scriptHash)
{
    // The three requests follow one another in one worker call, so a block between them can leave
    // the answers disagreeing.
    return CallOnWorker([&] {
        ScriptAnswers answers;
        answers.history = observer.SendRequest<RequestHistoryMessage::ResultType, RequestHistoryMessage>(scriptHash);
        answers.balance = observer.SendRequest<electrum::btc_balance::BtcBalance, RequestBalanceMessage>(scriptHash);
        answers.unspent
            = observer.SendRequest<std::vector<electrum::btc_utxo::BtcUtxoElement>, RequestUnspentMessage>(scriptHash);
        return answers;
    });
}

} // namespace kalvren::test
