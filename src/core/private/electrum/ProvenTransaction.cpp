#include "electrum/ProvenTransaction.h"

#include "bitcoin/Codecs.h"
#include "bitcoin/MerkleProof.h"
#include "crypto/Hex.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/RequestTransactionMerkle.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "network/Error.h"
#include "utils/Utils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kalvren::electrum {

using transaction_verbose::TransactionVerbose;

namespace {

// Whether the verbose form's outputs are those of the bytes: the same scripts, each value the
// same to the satoshi.
bool OutputsShownAsIn(const TransactionVerbose& answer, const bitcoin::Transaction& transaction)
{
    const auto& outputs = transaction.GetOutputs();
    if (answer.vout.size() != outputs.size())
        return false;
    for (std::size_t index = 0; index < outputs.size(); ++index) {
        const auto& shown = answer.vout[index];
        if (!utils::SameTextIgnoringCase(shown.scriptPubKey.hex, crypto::EncodeHex(outputs[index].GetScript().GetBytes()))
            || !(std::round(shown.value * 1e8) == static_cast<double>(outputs[index].GetValue())))
            return false;
    }
    return true;
}

} // namespace

bitcoin::Transaction BytesOf(const TransactionVerbose& answer, const std::string& txid, const LieReport& reportLie)
{
    const std::optional<crypto::Hash256> hash = bitcoin::DecodeHash(txid);
    const std::optional<std::vector<std::uint8_t>> bytes = bitcoin::DecodeBase16(answer.hex);
    std::optional<bitcoin::Transaction> transaction
        = hash && bytes ? bitcoin::TransactionNamed(*bytes, *hash) : std::nullopt;
    if (!transaction) {
        const std::string what = "answers transaction " + txid + " with bytes that are not it";
        reportLie(what);
        throw core::Error(2, "the server " + what);
    }
    if (!OutputsShownAsIn(answer, *transaction))
        reportLie("shows transaction " + txid + " paying other than its bytes");
    return std::move(*transaction);
}

std::optional<bitcoin::Transaction> LookUpBytes(
    ElectrumObserver& observer, const std::string& txid, const LieReport& reportLie)
{
    TransactionVerbose answer;
    try {
        answer = observer.SendRequest<TransactionVerbose, RequestTransactionVerboseMessage>(txid);
    } catch (const core::Error& error) {
        if (error.kind == core::Error::Kind::UnknownTransaction)
            return std::nullopt;
        throw;
    }
    return BytesOf(answer, txid, reportLie);
}

std::optional<std::int64_t> ConfirmationsProvenBy(
    const VerifiedHeaders& headers, const std::string& txid, std::int64_t height, const TransactionMerkle& proof)
{
    if (proof.block_height != height || height <= 0 || height > std::numeric_limits<std::uint32_t>::max()
        || proof.pos < 0)
        return std::nullopt;
    const std::optional<crypto::Hash256> leaf = bitcoin::DecodeHash(txid);
    if (!leaf)
        return std::nullopt;
    std::vector<crypto::Hash256> branch;
    branch.reserve(proof.merkle.size());
    for (const std::string& hex : proof.merkle) {
        const std::optional<crypto::Hash256> node = bitcoin::DecodeHash(hex);
        if (!node)
            return std::nullopt;
        branch.push_back(*node);
    }
    const std::optional<crypto::Hash256> root = bitcoin::MerkleRootOf(*leaf, static_cast<std::uint64_t>(proof.pos), branch);
    if (!root)
        return std::nullopt;
    const std::optional<std::uint32_t> tip = headers.TipHeight();
    if (!tip || *tip < height)
        return 0;
    const std::optional<crypto::Hash256> verified = headers.MerkleRootAt(static_cast<std::uint32_t>(height));
    if (!verified)
        return 0;
    if (*verified != *root)
        return std::nullopt;
    return static_cast<std::int64_t>(*tip) - height + 1;
}

namespace {

// The confirmations the server's proof of `txid` at `height` shows, the headers first brought up
// to `reach` (at least `height`); none when the proof does not hold.
std::optional<std::int64_t> ConfirmationsAt(ElectrumObserver& observer, VerifiedHeaders& headers,
    const std::string& txid, std::int64_t height, std::int64_t reach, const LieReport& reportLie)
{
    reach = std::max(reach, height);
    if (height > 0)
        headers.Reach(static_cast<std::uint32_t>(std::min<std::int64_t>(reach, std::numeric_limits<std::uint32_t>::max())));
    std::optional<std::int64_t> confirmations;
    try {
        confirmations = ConfirmationsProvenBy(
            headers, txid, height, observer.SendRequest<TransactionMerkle, RequestTransactionMerkle>(txid, height));
    } catch (const core::Error& error) {
        if (error.code == core::Error::kNoAnswer)
            throw;
        reportLie("lists transaction " + txid + " at height " + std::to_string(height)
            + " but answers no proof of it there (" + error.message + ")");
        return std::nullopt;
    }
    if (!confirmations) {
        reportLie("lists transaction " + txid + " at height " + std::to_string(height)
            + " with a proof that the verified headers refute");
    }
    return confirmations;
}

} // namespace

std::optional<ProvenTransaction> LookUpProven(
    ElectrumObserver& observer, VerifiedHeaders& headers, const std::string& txid, const LieReport& reportLie)
{
    ProvenTransaction proven;
    std::optional<std::string> blockHash;
    try {
        const TransactionVerbose answer = observer.SendRequest<TransactionVerbose, RequestTransactionVerboseMessage>(txid);
        proven.transaction = BytesOf(answer, txid, reportLie);
        proven.claimed = answer.confirmations.value_or(0);
        blockHash = answer.blockhash;
    } catch (const core::Error& error) {
        if (error.kind == core::Error::Kind::UnknownTransaction)
            return std::nullopt;
        throw;
    }
    const std::optional<crypto::Hash256> block = blockHash ? bitcoin::DecodeHash(*blockHash) : std::nullopt;
    if (!block)
        return proven;
    std::optional<std::uint32_t> height = headers.HeightOf(*block);
    if (!height) {
        // A block the server has just announced: the headers are brought up to the tip its count
        // implies (the one use of that count: it decides nothing).
        const std::int64_t tip = headers.TipHeight().value_or(0);
        headers.CatchUp(static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(tip + std::max<std::int64_t>(proven.claimed, 1), 0, std::numeric_limits<std::uint32_t>::max())));
        height = headers.HeightOf(*block);
    }
    if (!height) {
        if (headers.TipHeight().value_or(0) > 0 && proven.claimed > 0)
            reportLie("places transaction " + txid + " in block " + *blockHash + ", which the verified chain does not hold");
        return proven;
    }
    // The server's count brings the headers up to the tip it implies, so that a block it has just
    // announced counts before the chain's own sync comes to it. Asked and proven in Electrum's
    // lower-case form, whatever form the caller was given.
    const std::int64_t claimedTip = static_cast<std::int64_t>(*height) + std::max<std::int64_t>(proven.claimed, 1) - 1;
    proven.confirmations
        = ConfirmationsAt(observer, headers, utils::StdStringToLower(txid), *height, claimedTip, reportLie).value_or(0);
    return proven;
}

bool ProvenAt(ElectrumObserver& observer, VerifiedHeaders& headers, const std::string& txid, std::int64_t height,
    const LieReport& reportLie)
{
    return ConfirmationsAt(observer, headers, utils::StdStringToLower(txid), height, height, reportLie).value_or(0) > 0;
}

} // namespace kalvren::electrum
