#include "swapprocessor/SecretScan.h"

#include "swapprocessor/BitcoinLikeChain.h"

#include "bitcoin/Codecs.h"
#include "crypto/Hex.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/RequestHistoryMessage.h"
#include "electrum/ScriptHash.h"
#include "network/Error.h"
#include "utils/Utils.h"

#include <algorithm>
#include <vector>

namespace kalvren::swapprocessor::bitcoinlike {

namespace {

using Entries = std::vector<electrum::btc_transaction_history::BtcTransactionHistoryElement>;

// The script's mempool entries; none from a server that does not answer for the mempool alone
// (its history lists the mempool too).
Entries MempoolEntries(electrum::ElectrumObserver& observer, const std::string& scriptHash)
{
    try {
        return observer.SendRequest<Entries, RequestMempoolMessage>(scriptHash);
    } catch (const core::Error& error) {
        if (error.code == core::Error::kNoAnswer)
            throw;
        return {};
    }
}

} // namespace

ScanResult SecretScan::Find(
    electrum::ElectrumObserver& observer, const HtlcOutput& output, const electrum::LieReport& reportLie)
{
    const std::string scriptHash = electrum::ScriptHashOf(HtlcPaid(output.scriptHex).GetBytes());
    ScanResult result;
    if (HtlcOutputUnspent(observer, output.scriptHex, output.fundingTxid, output.vout) == true)
        return result;

    const std::string key = utils::StdStringToLower(output.fundingTxid) + ":" + std::to_string(output.vout);
    // Newest first; the funding itself spends nothing of the HTLC.
    const auto lookAt = [&](const Entries& entries) -> std::optional<SecretSpend> {
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            const std::string& txid = entry->tx_hash;
            if (utils::SameTextIgnoringCase(txid, output.fundingTxid) || Read(key, txid))
                continue;
            const std::optional<bitcoin::Transaction> spend = electrum::LookUpBytes(observer, txid, reportLie);
            if (!spend)
                continue;
            if (std::optional<std::string> secret = SecretShownBy(*spend, output.fundingTxid, output.vout, output.secretHash))
                return SecretSpend { txid, std::move(*secret) };
            NoteRead(key, txid);
        }
        return std::nullopt;
    };

    result.spend = lookAt(MempoolEntries(observer, scriptHash));
    if (result.spend)
        return result;
    Entries history;
    try {
        history = observer.SendRequest<Entries, RequestHistoryMessage>(scriptHash);
    } catch (const core::Error& error) {
        if (error.kind != core::Error::Kind::TooMany)
            throw;
        result.historyRefused = true;
        return result;
    }
    // Entries mined below the funding's block cannot spend it.
    const auto funding = std::find_if(history.begin(), history.end(), [&](const auto& entry) {
        return entry.height > 0 && utils::SameTextIgnoringCase(entry.tx_hash, output.fundingTxid);
    });
    if (funding != history.end()) {
        const std::int64_t floor = funding->height;
        history.erase(std::remove_if(history.begin(), history.end(),
                          [floor](const auto& entry) { return entry.height > 0 && entry.height < floor; }),
            history.end());
    }
    result.spend = lookAt(history);
    return result;
}

bool SecretScan::Read(const std::string& key, const std::string& txid) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto read = m_read.find(key);
    return read != m_read.end() && read->second.count(utils::StdStringToLower(txid)) != 0;
}

void SecretScan::NoteRead(const std::string& key, const std::string& txid)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_read[key].insert(utils::StdStringToLower(txid));
}

std::optional<std::string> SecretShownBy(
    const bitcoin::Transaction& spend, const std::string& fundingTxid, std::int64_t vout, const std::string& secretHash)
{
    const std::optional<crypto::Hash256> funding = bitcoin::DecodeHash(fundingTxid);
    if (!funding)
        return std::nullopt;
    for (const auto& input : spend.GetInputs()) {
        const bitcoin::OutPoint& spent = input.GetPreviousOutput();
        if (spent.GetHash() != *funding || static_cast<std::int64_t>(spent.GetIndex()) != vout)
            continue;
        for (const std::vector<std::uint8_t>& item : input.GetWitness().GetItems()) {
            if (item.empty())
                continue;
            std::string shown = crypto::EncodeHex(item);
            if (utils::SameTextIgnoringCase(utils::GenHtlcSecretHashHex256(shown), secretHash))
                return shown;
        }
    }
    return std::nullopt;
}

} // namespace kalvren::swapprocessor::bitcoinlike
