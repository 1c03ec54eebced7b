#include "accounts/BitcoinHistoryPass.h"

#include "accounts/BitcoinServerView.h"
#include "accounts/ElectrumReads.h"
#include "bitcoin/BlockHeader.h"
#include "bitcoin/Destination.h"
#include "crypto/Hex.h"
#include "electrum/ProvenTransaction.h"
#include "common/Log.h"
#include "database/KalvrenDatabase.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "history/HistoryDataExtractor.h"

namespace kalvren {
namespace {

using electrum::transaction_verbose::TransactionVerbose;
using electrum::transaction_verbose::Vin;
using electrum::transaction_verbose::Vout;

} // namespace

BitcoinHistoryPass::BitcoinHistoryPass(electrum::ElectrumObserver& observer, BitcoinServerView& view, bitcoin::Network network)
    : m_observer(observer)
    , m_view(view)
    , m_network(std::move(network))
{
}

core::AddressHistory BitcoinHistoryPass::Run(
    const std::string& scriptHash, const std::string& address, const core::api::CurrencyUnit& unit)
{
    const auto elements = WithoutRepeatedTransactions(m_view.HistoryOf(scriptHash));
    core::HistoryDataExtractor extractor(address, unit);
    // An entry stored as mined with a time does not change while the server still lists it in
    // a block; one whose block was replaced is read again, to be stored as unconfirmed.
    std::set<std::string> settled;
    core::database::KalvrenDatabase().GetSettledTransactionHashes(settled);
    for (const auto& element : elements) {
        if (element.height > 0 && settled.count(element.tx_hash))
            continue;
        core::BtcTransactionAnalyseData data;
        data.transaction = FetchAndStoreTransaction(element.tx_hash, address);
        for (const auto& input : data.transaction.vin) {
            // A coinbase input spends no earlier transaction: there is nothing to fetch, and
            // asking for it would end every pass of an address that ever mined.
            if (input.txid.empty())
                continue;
            TransactionVerbose previous = FetchAndStoreTransaction(input.txid, address);
            if (!previous.hash.empty())
                data.previous_transactions.emplace_back(input.vout, std::move(previous));
        }
        extractor.addTransaction(data);
    }
    const core::AddressHistory history = extractor.getHistoryData();
    if (!core::database::KalvrenDatabase().AddUpdateTransactionHistory(history)) {
        KLOG(log::Database, log::error) << "Failed to add or update BTC transaction history";
    }
    return history;
}

TransactionVerbose BitcoinHistoryPass::FetchAndStoreTransaction(const std::string& txHash, const std::string& address) const
{
    const auto transaction = CountedFromBytes(
        m_observer.SendRequest<TransactionVerbose, RequestTransactionVerboseMessage>(txHash), txHash, address);
    if (!core::database::KalvrenDatabase().AddUpdateBtcLikeTransactionVerbose(transaction)) {
        KLOG(log::Database, log::error) << "Failed to add or update verbose BTC transaction history";
    }
    return transaction;
}

TransactionVerbose BitcoinHistoryPass::CountedFromBytes(
    TransactionVerbose verbose, const std::string& txHash, const std::string& address) const
{
    const bitcoin::Transaction bytes
        = electrum::BytesOf(verbose, txHash, [this](const std::string& what) { m_view.ReportLie(what); });
    const std::optional<bitcoin::Script> own = bitcoin::DecodeDestination(address, m_network);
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
            read.scriptPubKey.addresses = { address };
        } else if (asShown) {
            for (const std::string& shown : verbose.vout[index].scriptPubKey.addresses) {
                if (shown != address)
                    read.scriptPubKey.addresses.push_back(shown);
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
