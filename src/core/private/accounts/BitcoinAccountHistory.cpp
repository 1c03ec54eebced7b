#include "accounts/BitcoinAccount.h"

#include "accounts/ElectrumReads.h"
#include "common/Log.h"
#include "database/KalvrenDatabase.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "history/HistoryDataExtractor.h"
#include "common/ThreadPool.h"

namespace kalvren {
namespace {

using electrum::transaction_verbose::TransactionVerbose;

} // namespace

std::future<core::AddressHistory> BitcoinAccount::UpdateHistory()
{
    return Submit([this] { return HistoryTask(); });
}

core::AddressHistory BitcoinAccount::HistoryTask() const
{
    RequireConnection("History update failed: BTC");
    const auto elements = WithoutRepeatedTransactions(ServerHistoryOf(ElectrumScriptHash()));
    core::HistoryDataExtractor extractor(GetAddress(), GetCurrencyUnit());
    UpdateHistoryTransactionVerbose(extractor, elements);
    const core::AddressHistory history = extractor.getHistoryData();
    if (!core::database::KalvrenDatabase().AddUpdateTransactionHistory(history)) {
        KLOG(log::Database, log::error) << "Failed to add or update BTC transaction history";
    }
    if (!history.empty())
        emit HistoryUpdated(history);
    return history;
}

void BitcoinAccount::UpdateHistoryTransactionVerbose(core::HistoryDataExtractor& extractor,
    const std::vector<electrum::btc_transaction_history::BtcTransactionHistoryElement>& history) const
{
    // An entry stored as mined with a time does not change while the server still lists it in
    // a block; one whose block was replaced is read again, to be stored as unconfirmed.
    std::set<std::string> settled;
    core::database::KalvrenDatabase().GetSettledTransactionHashes(settled);
    for (const auto& element : history) {
        if (element.height > 0 && settled.count(element.tx_hash))
            continue;
        core::BtcTransactionAnalyseData data;
        data.transaction = FetchAndStoreTransaction(element.tx_hash);
        for (const auto& input : data.transaction.vin) {
            // A coinbase input spends no earlier transaction: there is nothing to fetch, and
            // asking for it would end every pass of an address that ever mined.
            if (input.txid.empty())
                continue;
            TransactionVerbose previous = FetchAndStoreTransaction(input.txid);
            if (!previous.hash.empty())
                data.previous_transactions.emplace_back(input.vout, std::move(previous));
        }
        extractor.addTransaction(data);
    }
}

TransactionVerbose BitcoinAccount::FetchAndStoreTransaction(const std::string& txHash) const
{
    const auto transaction = m_observer->SendRequest<TransactionVerbose, RequestTransactionVerboseMessage>(txHash);
    if (!core::database::KalvrenDatabase().AddUpdateBtcLikeTransactionVerbose(transaction)) {
        KLOG(log::Database, log::error) << "Failed to add or update verbose BTC transaction history";
    }
    return transaction;
}

} // namespace kalvren
