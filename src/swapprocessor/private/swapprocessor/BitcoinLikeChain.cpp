#include "swapprocessor/BitcoinLikeChain.h"

#include "bitcoin/Codecs.h"
#include "bitcoin/Script.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/RequestUnspentMessage.h"
#include "electrum/ScriptHash.h"
#include "network/NotConnected.h"
#include "swaps/Swap.h"
#include "utils/Utils.h"

#include <algorithm>
#include <stdexcept>

namespace kalvren::swapprocessor::bitcoinlike {

bitcoin::Script HtlcPaid(const std::string& scriptHex)
{
    return bitcoin::Script::PayWitnessScriptHash(crypto::Sha256(crypto::DecodeHex(scriptHex)));
}

std::optional<bitcoin::Transaction> LookUpTransaction(BitcoinAccount& account, const std::string& txHash)
{
    return account.BytesLookUp(txHash);
}

std::optional<electrum::ProvenTransaction> LookUpProven(BitcoinAccount& account, const std::string& txHash)
{
    return account.ProvenLookUp(txHash);
}

std::optional<std::int64_t> HtlcOutputIndex(const bitcoin::Transaction& transaction, const std::string& scriptHex)
{
    const bitcoin::Script paid = HtlcPaid(scriptHex);
    const auto& outputs = transaction.GetOutputs();
    for (std::size_t index = 0; index < outputs.size(); ++index) {
        if (outputs[index].GetScript() == paid)
            return static_cast<std::int64_t>(index);
    }
    return std::nullopt;
}

std::optional<bool> HtlcOutputUnspent(electrum::ElectrumObserver& observer, const std::string& scriptHex,
    const std::string& txid, std::int64_t vout)
{
    std::vector<electrum::btc_utxo::BtcUtxoElement> unspent;
    try {
        unspent = observer.SendRequest<std::vector<electrum::btc_utxo::BtcUtxoElement>, RequestUnspentMessage>(
            electrum::ScriptHashOf(HtlcPaid(scriptHex).GetBytes()));
    } catch (const core::Error& error) {
        if (error.kind == core::Error::Kind::TooMany)
            return std::nullopt;
        throw;
    }
    return std::any_of(unspent.begin(), unspent.end(), [&](const electrum::btc_utxo::BtcUtxoElement& output) {
        return output.tx_pos == vout && output.height > 0 && utils::SameTextIgnoringCase(output.tx_hash, txid);
    });
}

std::optional<bool> HtlcOutputUnspent(
    BitcoinAccount& account, const std::string& scriptHex, const std::string& txid, std::int64_t vout)
{
    if (account.GetElectrumObserver() == nullptr || !account.BitcoinObserverIsConnected())
        throw core::NotConnected("bitcoin observer is not connected");
    return HtlcOutputUnspent(*account.GetElectrumObserver(), scriptHex, txid, vout);
}

bool ClaimWatch::Knows(const std::string& hash) const
{
    const std::vector<std::optional<std::int64_t>>& counts = confirmations.Get();
    for (std::size_t index = 0; index < versions.size() && index < counts.size(); ++index) {
        if (utils::SameTextIgnoringCase(versions[index], hash) && counts[index])
            return true;
    }
    return false;
}

std::optional<std::string> ClaimWatch::FirstMined() const
{
    const std::vector<std::optional<std::int64_t>>& counts = confirmations.Get();
    for (std::size_t index = 0; index < versions.size() && index < counts.size(); ++index) {
        if (counts[index].value_or(0) > 0)
            return versions[index];
    }
    return std::nullopt;
}

std::optional<SignedTransaction> SignedIn(const nlohmann::json& note)
{
    if (!note.is_object())
        return std::nullopt;
    const auto hash = note.find("hash");
    const auto raw = note.find("raw");
    if (hash == note.end() || raw == note.end() || !hash->is_string() || !raw->is_string() || raw->get_ref<const std::string&>().empty())
        return std::nullopt;
    SignedTransaction signedTx;
    signedTx.hash = hash->get<std::string>();
    signedTx.raw = raw->get<std::string>();
    const auto number = [&note](const char* key) -> std::optional<std::int64_t> {
        const auto found = note.find(key);
        if (found == note.end() || !found->is_number_integer())
            return std::nullopt;
        return found->get<std::int64_t>();
    };
    const auto count = [&number](const char* key) -> std::optional<std::uint64_t> {
        const std::optional<std::int64_t> value = number(key);
        if (!value || *value < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(*value);
    };
    signedTx.vout = number("vout");
    signedTx.fee = count("fee");
    signedTx.vsize = count("vsize");
    signedTx.priced_at_depth = number("priced_at_depth");
    return signedTx;
}

void RestampNewest(peertopeer::Swap& swap, const std::string& side, const std::string& step, std::int64_t depth)
{
    std::optional<nlohmann::json> newest = swap.GetLastTxInfo(side, step);
    if (!newest || !newest->is_object() || newest->value("priced_at_depth", depth) == depth)
        return;
    (*newest)["priced_at_depth"] = depth;
    swap.ForgetLastTxInfo(side, step);
    swap.AppendTxInfo(side, step, *newest);
}

std::optional<SignedTransaction> SignedNamed(
    const peertopeer::Swap& swap, const std::string& side, const std::string& step, const std::string& hash)
{
    const std::vector<nlohmann::json> notes = swap.GetTxInfos(side, step);
    for (auto note = notes.rbegin(); note != notes.rend(); ++note) {
        std::optional<SignedTransaction> signedTx = SignedIn(*note);
        if (signedTx && utils::SameTextIgnoringCase(signedTx->hash, hash))
            return signedTx;
    }
    return std::nullopt;
}

std::vector<std::string> NotedHashes(const peertopeer::Swap& swap, const std::string& side, const std::string& step)
{
    std::vector<std::string> hashes;
    for (const auto& notes : { swap.GetTxInfos(side, step), swap.GetRemovedTxInfos(side, step) }) {
        for (const nlohmann::json& note : notes) {
            const auto hash = note.is_object() ? note.find("hash") : note.end();
            if (hash != note.end() && hash->is_string() && !hash->get_ref<const std::string&>().empty())
                hashes.push_back(hash->get<std::string>());
        }
    }
    return hashes;
}

std::optional<std::int64_t> OutputPayingExactly(
    const bitcoin::Transaction& transaction, const std::string& scriptHex, const uint256_t& amount)
{
    const bitcoin::Script paid = HtlcPaid(scriptHex);
    const auto& outputs = transaction.GetOutputs();
    for (std::size_t index = 0; index < outputs.size(); ++index) {
        if (outputs[index].GetScript() == paid && uint256_t(outputs[index].GetValue()) == amount)
            return static_cast<std::int64_t>(index);
    }
    return std::nullopt;
}

std::optional<SignedTransaction> LastSigned(const peertopeer::Swap& swap, const std::string& side, const std::string& step)
{
    const std::optional<nlohmann::json> info = swap.GetLastTxInfo(side, step);
    return info ? SignedIn(*info) : std::nullopt;
}

void RecordSigned(peertopeer::Swap& swap, const std::string& side, const std::string& step, const SignedTransaction& signedTx)
{
    nlohmann::json info = { { "hash", signedTx.hash }, { "raw", signedTx.raw } };
    if (signedTx.vout)
        info["vout"] = *signedTx.vout;
    if (signedTx.fee)
        info["fee"] = *signedTx.fee;
    if (signedTx.vsize)
        info["vsize"] = *signedTx.vsize;
    if (signedTx.priced_at_depth)
        info["priced_at_depth"] = *signedTx.priced_at_depth;
    swap.AppendTxInfo(side, step, info);
}

} // namespace kalvren::swapprocessor::bitcoinlike
