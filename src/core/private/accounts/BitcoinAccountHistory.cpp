#include "accounts/BitcoinAccount.h"

#include "accounts/ElectrumReads.h"
#include "accounts/SupersededHistory.h"
#include "bitcoin/BlockHeader.h"
#include "bitcoin/Destination.h"
#include "crypto/Hex.h"
#include "electrum/ProvenTransaction.h"
#include "common/Log.h"
#include "database/KalvrenDatabase.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "history/HistoryDataExtractor.h"
#include "common/ThreadPool.h"

namespace kalvren {
namespace {

using electrum::transaction_verbose::TransactionVerbose;
using electrum::transaction_verbose::Vin;
using electrum::transaction_verbose::Vout;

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
    core::AddressHistory history = extractor.getHistoryData();
    if (!core::database::KalvrenDatabase().AddUpdateTransactionHistory(history)) {
        KLOG(log::Database, log::error) << "Failed to add or update BTC transaction history";
    }
    const QStringList dropped = DropSupersededHistory(history);
    if (!dropped.isEmpty())
        emit HistoryDropped(dropped);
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
    const auto transaction = CountedFromBytes(
        m_observer->SendRequest<TransactionVerbose, RequestTransactionVerboseMessage>(txHash), txHash);
    if (!core::database::KalvrenDatabase().AddUpdateBtcLikeTransactionVerbose(transaction)) {
        KLOG(log::Database, log::error) << "Failed to add or update verbose BTC transaction history";
    }
    return transaction;
}

TransactionVerbose BitcoinAccount::CountedFromBytes(TransactionVerbose verbose, const std::string& txHash) const
{
    const bitcoin::Transaction bytes
        = electrum::BytesOf(verbose, txHash, [this](const std::string& what) { ReportLie(what); });
    const std::optional<bitcoin::Script> own = bitcoin::DecodeDestination(GetAddress(), m_network);
    std::vector<Vout> outputs;
    for (std::size_t index = 0; index < bytes.GetOutputs().size(); ++index) {
        const bitcoin::Output& output = bytes.GetOutputs()[index];
        Vout read;
        read.n = static_cast<std::int64_t>(index);
        read.value = static_cast<double>(output.GetValue()) / 1e8;
        read.scriptPubKey.hex = crypto::EncodeHex(output.GetScript().GetBytes());
        const bool ours = own && output.GetScript().GetBytes() == own->GetBytes();
        // Only the script says what is ours. Other addresses are shown as the server names them
        // where it shows the script the bytes hold; where it shows another, the script itself
        // stands for its owner, someone else.
        const bool asShown = index < verbose.vout.size() && verbose.vout[index].scriptPubKey.hex == read.scriptPubKey.hex;
        if (ours) {
            read.scriptPubKey.addresses = { GetAddress() };
        } else if (asShown) {
            for (const std::string& address : verbose.vout[index].scriptPubKey.addresses) {
                if (address != GetAddress())
                    read.scriptPubKey.addresses.push_back(address);
            }
        } else {
            read.scriptPubKey.addresses = { "script " + read.scriptPubKey.hex };
        }
        if (asShown)
            read.scriptPubKey.type = verbose.vout[index].scriptPubKey.type;
        outputs.push_back(std::move(read));
    }
    verbose.vout = std::move(outputs);
    std::vector<Vin> inputs;
    for (const bitcoin::Input& input : bytes.GetInputs()) {
        Vin read;
        const bitcoin::OutPoint& spent = input.GetPreviousOutput();
        // A coinbase's input spends nothing: the empty txid says so.
        if (spent.GetHash() != crypto::Hash256 {} || spent.GetIndex() != 0xffffffff)
            read.txid = bitcoin::HashToHex(spent.GetHash());
        read.vout = spent.GetIndex();
        read.sequence = input.GetSequence();
        inputs.push_back(std::move(read));
    }
    verbose.vin = std::move(inputs);
    return verbose;
}

} // namespace kalvren
