/*
 * Sends, re-sends, replaces and follows the Ethereum transactions of a swap's steps. What ties the
 * methods together is the list of notes the swap keeps for a side and step (nonce, gas price,
 * hash, signed bytes), whose last entry tells a later pass what was sent. Both ways of sending run
 * through SendStep, which deals with the last note before it builds anew, then through Broadcast,
 * which notes and stores a transaction before the node sees it. Following first makes sure the
 * node still has the transaction, then counts confirmations: an ordinary step is replaced after a
 * timeout, a claim is re-priced as blocks pass, and a mined one ends in Settle.
 */
#include "swapprocessor/EthTxTracking.h"

#include "swapprocessor/ClaimNotes.h"
#include "swapprocessor/EtherClaimPrice.h"
#include "swapprocessor/ClaimPricing.h"
#include "swapprocessor/WriteAhead.h"

#include "accounts/aleth/CommonData.h"
#include "common/Clock.h"
#include "common/Decimal.h"
#include "common/Log.h"
#include "accounts/FeeCeilings.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestBlockNumberResult.h"
#include "ethereum/RequestGasPriceResult.h"
#include "ethereum/RequestLatestBlockFee.h"
#include "ethereum/RequestTransactionByHash.h"
#include "ethereum/RequestTxBlockNumberByHash.h"
#include "network/Error.h"
#include "network/Together.h"
#include "swaps/Swap.h"
#include "utils/Utils.h"

#include <QObject>

#include <algorithm>
#include <limits>

namespace kalvren::swapprocessor {

namespace {

constexpr auto kEthTxTrackingLog = kalvren::log::Swaps;

using peertopeer::Swap;
using peertopeer::SwapLog;

// A missing key and a value that is not a string both come back as an empty string, which callers
// read as "not noted".
std::string Member(const nlohmann::json& info, const char* key)
{
    const auto found = info.find(key);
    return found != info.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void Note(Swap& swap, SwapLog::State state, const char* text, const std::string& hash)
{
    swap.AppendLog(SwapLog(state, QObject::tr(text).arg(QString::fromStdString(hash)), {}, common::Clock::Now()));
}

// A fifth more, computed as the node's price times the double nearest to 1.2 in 100-digit
// decimals and truncated: one below 6G/5 for a multiple of 5.
uint256_t RaisedGasPrice(const uint256_t& gasPrice)
{
    // A price of 100 comes to just under 120 and is cut to 119; 101 comes to just under 121.2 and
    // gives 121.
    const float100_t raised = float100_t(gasPrice.str()) * float100_t(1.2);
    return raised.convert_to<uint256_t>();
}

// The block a claim's note was priced at; 0 for a note from before it was kept.
uint128_t PricedAt(const nlohmann::json& note)
{
    // With 0 for a missing block, RaiseClaim sees the chain's latest block as newer, so such a
    // claim can be raised at once.
    const std::string block = Member(note, "block");
    return block.empty() ? uint128_t(0) : uint128_t(block);
}

} // namespace

EthTxTracking::EthTxTracking(EthereumAccount& account)
    : m_account(account)
{
}

// Fills in both `nonce` and `gasPrice`, or neither. They are filled when the node still holds the
// last noted transaction unmined, with the nonce and gas price the note gives. Failures are logged
// and swallowed, so a caller sees "no replacement" and not an error.
void EthTxTracking::GetSwapNonceAndGasPricePendingEthTx(const std::string& side, const std::string& step,
    const Swap& swap, std::optional<uint256_t>& nonce, std::optional<uint256_t>& gasPrice) const
{
    try {
        const std::optional<nlohmann::json> last = swap.GetLastTxInfo(side, step);
        if (!last || !last->is_object() || !last->contains("hash") || !last->contains("nonce")
            || !last->contains("gas_price"))
            return;
        const std::string hash = last->at("hash").get<std::string>();
        const uint256_t storedNonce(last->at("nonce").get<std::string>());
        const uint256_t storedGasPrice(last->at("gas_price").get<std::string>());

        const auto transaction
            = m_account.Observer()->SendRequest<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(hash);
        // A mined transaction is the step's, never one to replace.
        if (!transaction.blockNumber.empty())
            return;
        const uint256_t nodeNonce(transaction.nonce);
        const uint256_t nodeGasPrice(transaction.gasPrice);
        if (nodeNonce != storedNonce || nodeGasPrice != storedGasPrice)
            return;

        const core::FeeInfo fee = m_account.UpdateNetworkFee().get();
        // The higher of the raised price and the account's estimate wins: at a node price of 100,
        // an estimate of 110 gives 119 and one of 130 gives 130.
        uint256_t raised = RaisedGasPrice(nodeGasPrice);
        if (fee.GetEstimateFee() > raised)
            raised = fee.GetEstimateFee();
        // Assigned after the last request that can throw, so a failed fee update cannot leave a
        // nonce without its price.
        nonce = nodeNonce;
        gasPrice = raised;
    } catch (const core::Error& error) {
        KLOG(kEthTxTrackingLog, kalvren::log::debug) << "No replacement by nonce: " << error.message;
    } catch (const std::exception& error) {
        KLOG(kEthTxTrackingLog, kalvren::log::debug) << "No replacement by nonce: " << error.what();
    } catch (...) {
        KLOG(kEthTxTrackingLog, kalvren::log::debug) << "No replacement by nonce";
    }
}

// Returns true when `txHash` names a transaction to go on following, which may be another one than
// was passed in; `confirmations` then starts again from 0. Returns false with `txHash` empty once
// no earlier note is left to go back to. The order matters: the same transaction is tried first,
// then a later noted replacement, and the note is given up last.
bool EthTxTracking::CheckSwapPendingEthTxExists(const std::string& side, const std::string& step,
    std::string& txHash, std::int32_t& confirmations, Swap& swap) const
{
    try {
        const auto transaction = m_account.Observer()
                                     ->SendRequest<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(txHash);
        return transaction.hash == txHash;
    } catch (const core::Error& error) {
        // A network failure says nothing about the transaction. Treating it as "unknown" would go
        // on to drop the note of one that may still be mined.
        if (error.kind != core::Error::Kind::UnknownTransaction)
            throw;
    }
    // A node that lost the transaction (restarted, or evicted it) takes the very same one again.
    const std::optional<nlohmann::json> last = swap.GetLastTxInfo(side, step);
    const std::string lastHash = last && last->is_object() ? Member(*last, "hash") : std::string();
    const std::string lastRaw = last && last->is_object() ? Member(*last, "raw") : std::string();
    if (lastHash == txHash && !lastRaw.empty() && Rebroadcast(swap, lastRaw))
        return true;
    // A replacement noted and stored after the step's transaction, whose broadcast the step
    // never recorded (a crash, a lost answer), took its nonce: it is the step's now.
    if (!lastHash.empty() && lastHash != txHash
        && (Known(lastHash) || (!lastRaw.empty() && Rebroadcast(swap, lastRaw)))) {
        txHash = lastHash;
        confirmations = 0;
        Note(swap, SwapLog::Note, "Took up the replacement noted before, tx_hash: %1", txHash);
        return true;
    }

    // Moved out of the current notes, so the note before it becomes the last one read below.
    swap.RemoveLastTxInfo(side, step);
    Note(swap, SwapLog::Note, "Transaction not found, tx_hash: %1", txHash);
    const std::optional<nlohmann::json> previous = swap.GetLastTxInfo(side, step);
    confirmations = 0;
    if (previous && previous->is_object() && previous->contains("hash")) {
        // The node is not asked about this one here. If it is unknown too, the next call tries to
        // send it again or steps back one note further.
        txHash = previous->at("hash").get<std::string>();
        Note(swap, SwapLog::Note, "Revert to previous transaction, tx_hash: %1", txHash);
        return true;
    }
    txHash.clear();
    return false;
}

// Counts the transaction's own block as the first confirmation: mined in block 100 with the latest
// at 104 gives 5, and with the latest at 100 gives 1. Returns 0 when either number is 0.
uint128_t EthTxTracking::GetConfirmationsByHash(const std::string& txHash) const
{
    ethereum::EthereumObserver* observer = m_account.Observer();
    // Both asked at once: on a slow link the count costs one round trip, not two.
    const auto [block, latest] = core::Together(
        [observer, &txHash] { return observer->SendRequest<uint128_t, web3::RequestTxBlockNumberByHash>(txHash); },
        [observer] { return observer->SendRequest<uint128_t, web3::RequestBlockNumberResult>(); });
    // The two answers are asked for separately, so the latest block may be the lower one; the
    // unsigned subtraction below must not run then.
    if (block == 0 || latest == 0 || latest < block)
        return 0;
    return latest - block + 1;
}

std::int64_t EthTxTracking::CountConfirmations(const std::string& txHash) const
{
    const uint128_t count = GetConfirmationsByHash(txHash);
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // A count too large for the signed type is held at its maximum, as the cast could turn it into
    // another number.
    return count > kMax ? kMax : static_cast<std::int64_t>(count);
}

// Three outcomes: true or false once there is a receipt, and nullopt while there is none. Callers
// compare with `== false` or `!= false` on purpose, as these place the nullopt case differently.
std::optional<bool> EthTxTracking::Succeeded(const std::string& txHash) const
{
    try {
        return m_account.CheckTransactionSucceeded(txHash).get();
    } catch (const core::Error& error) {
        if (error.kind == core::Error::Kind::NoReceipt)
            return std::nullopt;
        throw;
    }
}

// Returns nullopt for a transaction the node does not know or that was mined and reverted, and 0
// for one still waiting. A mined one without a receipt yet keeps its count, since nullopt does not
// equal false.
std::optional<std::int64_t> EthTxTracking::KnownConfirmations(const std::string& txHash) const
{
    if (!Known(txHash))
        return std::nullopt;
    const std::int64_t count = CountConfirmations(txHash);
    if (count > 0 && Succeeded(txHash) == false)
        return std::nullopt;
    return count;
}

// The hash is computed here from the signed transaction, so it is known before the node answers.
// The raw bytes allow the very same transaction to be sent again without signing. Numbers are kept
// as decimal strings, as a JSON number cannot hold 256 bits exactly.
nlohmann::json EthTxTracking::NoteOf(const dev::eth::Transaction& transaction, const std::optional<uint128_t>& pricedAt)
{
    const auto hash = transaction.sha3();
    const dev::bytes encoded = transaction.encode(dev::eth::SignatureAppended);
    nlohmann::json note = { { "nonce", transaction.nonce().str() }, { "gas_price", transaction.gasPrice().str() },
        { "hash", dev::toHex(hash.begin(), hash.end(), "0x") }, { "raw", dev::toHex(encoded.begin(), encoded.end(), "0x") } };
    if (pricedAt)
        note["block"] = pricedAt->str();
    return note;
}

// Returns nullopt when the noted transaction has no hash, is unknown with no bytes to send, or has
// lost its nonce to another; otherwise its confirmations. With a confirmed nonce of 8, a note
// holding nonce 7 can no longer be sent, so its hash is looked up once more instead.
std::optional<std::int64_t> EthTxTracking::ResendNoted(const Swap& swap, const nlohmann::json& note) const
{
    const std::string hash = note.is_object() ? Member(note, "hash") : std::string();
    const std::string raw = note.is_object() ? Member(note, "raw") : std::string();
    if (hash.empty())
        return std::nullopt;
    if (Known(hash) || raw.empty())
        return KnownConfirmations(hash);
    const dev::bytes encoded = dev::fromHex(raw, dev::WhenError::Raise);
    const dev::eth::Transaction transaction(dev::bytesConstRef(encoded), dev::eth::CheckSignature);
    // Its nonce taken: mined a moment ago under its own hash, or never to be mined.
    if (uint256_t(m_account.GetNonceConfirmed().get()) > uint256_t(transaction.nonce()))
        return KnownConfirmations(hash);
    Rebroadcast(swap, raw);
    // Unmined counts as 0 here whether the node took the bytes or refused them; other failures
    // have already been thrown.
    return 0;
}

// Passes no block, so the note carries none: ordinary steps are replaced by elapsed time, not by
// block.
std::string EthTxTracking::SendStepTransaction(
    const std::string& side, const std::string& step, Swap& swap, const Build& build) const
{
    return SendStep(side, step, swap, build, std::nullopt);
}

// Opens a claim at the market floor or the budget price, whichever is lower: a floor of 30 with a
// budget of 50 gives 30, a floor of 70 gives 50. When it is late the budget price is used
// directly. A nonce and price found by SendStep for replacing a pending transaction take
// precedence over these.
std::string EthTxTracking::SendClaim(
    const std::string& side, const std::string& step, Swap& swap, const ClaimPlan& plan, const Build& build) const
{
    const ClaimMarket market = AskClaimMarket();
    // An estimate above the ceiling is left to the build, which postpones the claim as it does
    // any spend above the ceiling. A claim that comes this late opens at its budget.
    const bool atBudget = ClaimAtBudget(common::Clock::NowSecs(), plan.deadline, plan.blockSecs);
    const std::optional<uint256_t> start = market.estimateWithinCeiling
        ? std::optional<uint256_t>(atBudget ? plan.budgetPrice : std::min(market.floor, plan.budgetPrice))
        : std::nullopt;
    return SendStep(side, step, swap,
        [this, &build, &start, &side, &step, &swap](
            const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice) {
            // UnusedClaimNonce is asked here, inside the callback, so that it runs after SendStep
            // has dealt with the last note, and only when there is no replacement nonce. The
            // references stay valid because SendStep calls the build before it returns.
            return build(nonce ? nonce : UnusedClaimNonce(side, step, swap), gasPrice ? gasPrice : start);
        },
        market.block);
}

// Returns the node's next unconfirmed nonce if a note of this step, current or moved aside,
// already used it. Reusing it on purpose means that the new claim and the noted one cannot both be
// mined. With nonce 7 noted, a next nonce of 7 is returned, while 9 gives nullopt and leaves the
// choice to the build.
std::optional<uint256_t> EthTxTracking::UnusedClaimNonce(
    const std::string& side, const std::string& step, const Swap& swap) const
{
    std::vector<uint256_t> noted;
    for (const auto& notes : { swap.GetTxInfos(side, step), swap.GetRemovedTxInfos(side, step) }) {
        for (const nlohmann::json& note : notes) {
            const std::string nonce = note.is_object() ? Member(note, "nonce") : std::string();
            if (!nonce.empty())
                noted.emplace_back(nonce);
        }
    }
    // A step with no earlier nonce has nothing to collide with, so the node is not asked.
    if (noted.empty())
        return std::nullopt;
    const uint256_t pending(m_account.GetNonceUnconfirmed().get());
    if (std::find(noted.begin(), noted.end(), pending) == noted.end())
        return std::nullopt;
    return pending;
}

// Returns the hash of an earlier transaction when that one still stands, and builds a new one
// otherwise. This makes a repeated call after a crash pick up the noted transaction instead of
// paying twice.
std::string EthTxTracking::SendStep(const std::string& side, const std::string& step, Swap& swap, const Build& build,
    const std::optional<uint128_t>& pricedAt) const
{
    const std::optional<nlohmann::json> last = swap.GetLastTxInfo(side, step);
    const std::string raw = last && last->is_object() ? Member(*last, "raw") : std::string();
    if (!raw.empty()) {
        const std::string hash = Member(*last, "hash");
        if (Known(hash)) {
            // A missing receipt counts as standing too: only a definite failure lets a second
            // transaction be built.
            if (Succeeded(hash) != false)
                return hash;
            swap.RemoveLastTxInfo(side, step);
            Note(swap, SwapLog::Problem, "Transaction failed on the chain, tx_hash: %1", hash);
        } else if (const std::optional<std::string> sent = Rebroadcast(swap, raw)) {
            return *sent;
        } else {
            MoveAsideRefused(side, step, swap, hash);
        }
    }
    std::optional<uint256_t> nonce;
    std::optional<uint256_t> gasPrice;
    // Reads the note that is last by now. If one was set aside above, an earlier pending
    // transaction may be the one to be replaced.
    GetSwapNonceAndGasPricePendingEthTx(side, step, swap, nonce, gasPrice);
    return Broadcast(side, step, swap, build(nonce, gasPrice), pricedAt);
}

// Follows an ordinary step. An unmined transaction is left alone until its timeout, then replaced
// at the same nonce and a higher price. Without a match between note and node there is nothing to
// replace, and it stays Pending.
EthTxTracking::StepProgress EthTxTracking::FollowStepTransaction(const std::string& side, const std::string& step,
    Swap& swap, std::string& txHash, std::int32_t& confirmations, std::int64_t sentAt, const Build& build,
    const std::function<void(const std::string&)>& record) const
{
    if (!CheckSwapPendingEthTxExists(side, step, txHash, confirmations, swap))
        return { Progress::Gone, 0 };
    // The outcome is asked beside the count, one round trip on a slow link; it counts only once
    // the transaction is mined.
    const auto [count, outcome] = core::Together([this, &txHash] { return CountConfirmations(txHash); },
        [this, &txHash] { return core::Attempt([this, &txHash] { return Succeeded(txHash); }); });
    if (count == 0) {
        const std::int64_t waited = common::Clock::NowSecs() - sentAt;
        // `sentAt` is in seconds and the timeout in minutes: with a timeout of 10, a transaction
        // is left alone for 599 seconds and looked at for replacement from 600.
        if (waited < m_account.GetCurrencyUnit().unconfirmed_timeout_minutes * 60)
            return { Progress::Pending, 0 };
        // The one the replacement would race may have made it into a block just now.
        if (const std::optional<std::string> mined = MinedNotedTransaction(side, step, swap)) {
            // Confirmations restart at 0 because the count belonged to the other hash; the next
            // pass counts for this one.
            txHash = *mined;
            confirmations = 0;
            Note(swap, SwapLog::Note, "Transaction mined before its replacement, tx_hash: %1", txHash);
            return { Progress::Replaced, 0 };
        }
        std::optional<uint256_t> nonce;
        std::optional<uint256_t> gasPrice;
        GetSwapNonceAndGasPricePendingEthTx(side, step, swap, nonce, gasPrice);
        if (!nonce || !gasPrice)
            return { Progress::Pending, 0 };
        const std::string replaced = txHash;
        const std::string hash = Broadcast(side, step, swap, build(nonce, gasPrice));
        if (hash.empty())
            return { Progress::Pending, 0 };
        Note(swap, SwapLog::Note, "Replaced a stuck transaction by nonce, tx_hash: %1", replaced);
        // `txHash` is not assigned on this path. The new hash reaches the caller through `record`,
        // after the broadcast has succeeded.
        record(hash);
        return { Progress::Replaced, 0 };
    }
    // The outcome is opened here and not earlier, since it has no meaning for an unmined
    // transaction.
    return Settle(side, step, swap, txHash, confirmations, count, outcome.Get());
}

// Follows a claim, which has no timeout: while it is unmined, each pass may raise its price.
EthTxTracking::StepProgress EthTxTracking::FollowClaim(const std::string& side, const std::string& step, Swap& swap,
    std::string& txHash, std::int32_t& confirmations, const ClaimPlan& plan, const Build& build) const
{
    // Must come before the existence check, which would send a lost claim again at its old price
    // or drop its note.
    if (ResendLostClaim(side, step, swap, txHash, confirmations, plan, build))
        return { Progress::Pending, 0 };
    if (!CheckSwapPendingEthTxExists(side, step, txHash, confirmations, swap))
        return { Progress::Gone, 0 };
    const auto [count, outcome] = core::Together([this, &txHash] { return CountConfirmations(txHash); },
        [this, &txHash] { return core::Attempt([this, &txHash] { return Succeeded(txHash); }); });
    if (count == 0) {
        RaiseClaim(side, step, swap, txHash, confirmations, plan, build);
        return { Progress::Pending, 0 };
    }
    return Settle(side, step, swap, txHash, confirmations, count, outcome.Get());
}

// Sends a claim the node has lost again, at the noted nonce and a price fit for the current
// market. True means that this pass is dealt with, not that the node took the transaction; false
// leaves the case to CheckSwapPendingEthTxExists.
bool EthTxTracking::ResendLostClaim(const std::string& side, const std::string& step, Swap& swap, std::string& txHash,
    std::int32_t& confirmations, const ClaimPlan& plan, const Build& build) const
{
    if (txHash.empty() || Known(txHash))
        return false;
    const std::optional<nlohmann::json> last = swap.GetLastTxInfo(side, step);
    if (!last || !last->is_object() || Member(*last, "nonce").empty() || Member(*last, "gas_price").empty())
        return false;
    // A replacement noted after the step's transaction that the node holds is taken up below.
    const std::string lastHash = Member(*last, "hash");
    if (lastHash != txHash && Known(lastHash))
        return false;
    // Past its deadline the peer's transaction may win anyway; with its nonce taken, a noted one
    // was mined or none ever will be: the fallback decides.
    if (common::Clock::NowSecs() >= plan.deadline
        || uint256_t(m_account.GetNonceConfirmed().get()) > uint256_t(Member(*last, "nonce")))
        return false;
    Reprice(side, step, swap, txHash, confirmations, plan, build, *last, AskClaimMarket(), true);
    return true;
}

// Raises a claim the node holds but has not mined. The last note must be the transaction being
// followed, as its nonce and price are the base for the next one.
void EthTxTracking::RaiseClaim(const std::string& side, const std::string& step, Swap& swap, std::string& txHash,
    std::int32_t& confirmations, const ClaimPlan& plan, const Build& build) const
{
    const std::optional<nlohmann::json> last = swap.GetLastTxInfo(side, step);
    if (!last || !last->is_object() || Member(*last, "hash") != txHash || Member(*last, "nonce").empty()
        || Member(*last, "gas_price").empty())
        return;
    const web3::LatestBlockFee latest
        = m_account.Observer()->SendRequest<web3::LatestBlockFee, web3::RequestLatestBlockFee>();
    // At most one raise for a block: a claim priced at block 120 is left alone while the latest is
    // 120 and looked at again from 121.
    if (latest.number <= PricedAt(*last))
        return;
    Reprice(side, step, swap, txHash, confirmations, plan, build, *last, AskClaimMarket(), false);
}

// Replaces the claim at the nonce of `last`, so that at most one of the two can be mined. `txHash`
// and `confirmations` change only once the node has taken a transaction; a refusal leaves the
// claim being followed as it was.
void EthTxTracking::Reprice(const std::string& side, const std::string& step, Swap& swap, std::string& txHash,
    std::int32_t& confirmations, const ClaimPlan& plan, const Build& build, const nlohmann::json& last,
    const ClaimMarket& market, bool resend) const
{
    const uint256_t nonce(Member(last, "nonce"));
    const uint256_t current(Member(last, "gas_price"));
    const uint256_t price
        = NextClaimGasPrice(current, market.floor, plan.budgetPrice, common::Clock::NowSecs(), plan.deadline, plan.blockSecs);
    // At the budget price NextClaimGasPrice hands back `current`. A claim the node still holds
    // then simply waits, while a lost one is sent again from its noted bytes.
    if (price <= current) {
        const std::string raw = Member(last, "raw");
        if (resend && !raw.empty() && Rebroadcast(swap, raw)) {
            // The last note may be a later replacement than the one followed, so its hash is taken
            // over.
            txHash = Member(last, "hash");
            confirmations = 0;
        }
        return;
    }
    std::string hash;
    // Built outside the try block: an error from the build goes to the caller and is not mistaken
    // for the node's refusal.
    const EthereumAccount::TransactionData data = build(nonce, price);
    try {
        // Untold drops a refused note without an entry in the swap's log. Dropping it still
        // matters, because the next pass reads the last note as the claim in force.
        hash = Broadcast(side, step, swap, data, market.block, Refusals::Untold);
    } catch (const core::Error& error) {
        // Mined a moment ago, or refused at this price: the next pass looks again.
        if (!error.Refused())
            throw;
        KLOG(kEthTxTrackingLog, kalvren::log::info) << "The node refused a re-priced claim: " << error.message;
        return;
    }
    if (hash.empty())
        return;
    // Each raise costs the user: logged at the level every installation keeps.
    KLOG(kEthTxTrackingLog, kalvren::log::warning) << "Swap " << swap.id << ": " << step << " of " << side
                                                   << " re-priced from " << current << " to " << price
                                                   << " wei per gas at block " << market.block << ", tx " << hash;
    // The most the claim pays, its gas limit at each price, in the chain's coin.
    const uint256_t gas(data.transaction.gas());
    const core::api::CurrencyUnit& unit = m_account.GetCurrencyUnit();
    // A gas limit of 100000 going from 20 to 22 wei is reported as 2000000 and 2200000 wei. A
    // token pays its gas in the parent's coin, hence the parent unit.
    NoteRaisedFee(swap, unit, step, hash, gas * current, gas * price, unit.parent != nullptr ? *unit.parent : unit);
    txHash = hash;
    confirmations = 0;
}

// Gathers the latest block, the lowest sensible price and whether the account's estimate is within
// the fee ceiling. That last flag is read by SendClaim alone; re-pricing goes by the floor and the
// budget.
EthTxTracking::ClaimMarket EthTxTracking::AskClaimMarket() const
{
    ethereum::EthereumObserver* observer = m_account.Observer();
    const auto [latest, nodeGasPrice] = core::Together(
        [observer] { return observer->SendRequest<web3::LatestBlockFee, web3::RequestLatestBlockFee>(); },
        [observer] { return observer->SendRequest<uint256_t, web3::RequestGasPriceResult>(); });
    const uint256_t ceiling = m_account.GetFeeCeilings().EtherGasPriceWei();
    // Stands in when the estimate is refused, which makes the floor come out at exactly the
    // ceiling.
    uint256_t estimate = ceiling;
    bool withinCeiling = true;
    try {
        estimate = m_account.UpdateNetworkFee().get().GetEstimateFee();
    } catch (const FeeRefused&) {
        withinCeiling = false;
    }
    // With a ceiling of 100, an estimate of 40, a base fee of 30 and a node price of 32, the floor
    // is 62. A base fee of 60 and a node price of 62 would give 122 and are held at 100, with the
    // flag still true.
    return { latest.number, std::min(ClaimFloorGasPrice(estimate, nodeGasPrice, latest.baseFee), ceiling), withinCeiling };
}

// Turns the outcome of a mined transaction into progress; callers come here with a count above 0.
// No receipt yet means Pending. On success the count goes back in the result and `confirmations`
// is left untouched.
EthTxTracking::StepProgress EthTxTracking::Settle(const std::string& side, const std::string& step, Swap& swap,
    std::string& txHash, std::int32_t& confirmations, std::int64_t count, const std::optional<bool>& succeeded) const
{
    if (!succeeded)
        return { Progress::Pending, 0 };
    if (!*succeeded) {
        const std::optional<nlohmann::json> last = swap.GetLastTxInfo(side, step);
        // The last note is removed only if it is this transaction; a different one noted later
        // must stay.
        if (last && last->is_object() && Member(*last, "hash") == txHash)
            swap.RemoveLastTxInfo(side, step);
        Note(swap, SwapLog::Problem, "Transaction failed on the chain, tx_hash: %1", txHash);
        // An empty hash tells the caller that the step has no transaction any more.
        txHash.clear();
        confirmations = 0;
        return { Progress::Reverted, 0 };
    }
    return { Progress::Mined, count };
}

// Notes the transaction, stores the swap, then sends, in that order. A crash after sending then
// still leaves the hash and bytes on record, where sending first could lose track of a transaction
// that costs the user money.
std::string EthTxTracking::Broadcast(const std::string& side, const std::string& step, Swap& swap,
    const EthereumAccount::TransactionData& data, const std::optional<uint128_t>& pricedAt, Refusals refusals) const
{
    const dev::eth::Transaction& transaction = data.transaction;
    const nlohmann::json note = NoteOf(transaction, pricedAt);
    const std::string hash = note.at("hash").get<std::string>();
    swap.AppendTxInfo(side, step, note);
    try {
        StoreBeforeBroadcast(swap);
    } catch (...) {
        // Not sent: a later pass must not send it without a store either.
        swap.ForgetLastTxInfo(side, step);
        throw;
    }
    try {
        const std::string sent = m_account.SendTransaction(transaction).get();
        if (!utils::SameTextIgnoringCase(sent, hash)) {
            KLOG(kEthTxTrackingLog, kalvren::log::warning) << "The node named transaction " << hash << " " << sent;
        }
        // The node's own name for the transaction is returned, even where it differs from the
        // noted hash.
        return sent;
    } catch (const core::Error& error) {
        // Refused: it never reached the chain, and a later pass must not take it for sent.
        if (error.Refused() && refusals == Refusals::Told)
            MoveAsideRefused(side, step, swap, hash);
        else if (error.Refused())
            swap.RemoveLastTxInfo(side, step);
        // Rethrown in every case, but an error other than a refusal leaves the note in place: the
        // node may have taken the transaction and the answer been lost, so a later pass has to
        // look it up by that hash.
        throw;
    }
}

// Sends noted bytes unchanged, so the hash and nonce stay the same and no second payment can
// arise. A refusal gives nullopt, for the caller to decide on; other errors are thrown, as they
// leave open whether the node has it.
std::optional<std::string> EthTxTracking::Rebroadcast(const Swap& swap, const std::string& raw) const
{
    // Held to the same rule as a first broadcast: nothing goes out before the swap is stored.
    StoreBeforeBroadcast(swap);
    const dev::bytes encoded = dev::fromHex(raw, dev::WhenError::Raise);
    const dev::eth::Transaction transaction(dev::bytesConstRef(encoded), dev::eth::CheckSignature);
    try {
        return m_account.SendTransaction(transaction).get();
    } catch (const core::Error& error) {
        if (!error.Refused())
            throw;
        KLOG(kEthTxTrackingLog, kalvren::log::info) << "The node refused a noted transaction again: " << error.message;
        return std::nullopt;
    }
}

// The refused transaction must be the last note, since the removal takes no hash; `txHash` serves
// the log message alone.
void EthTxTracking::MoveAsideRefused(
    const std::string& side, const std::string& step, Swap& swap, const std::string& txHash) const
{
    swap.RemoveLastTxInfo(side, step);
    Note(swap, SwapLog::Note, "The node refused the transaction, tx_hash: %1", txHash);
}

// True for a pending as well as a mined transaction. Errors other than "unknown" are thrown, so a
// broken connection is never read as a lost transaction.
bool EthTxTracking::Known(const std::string& txHash) const
{
    try {
        m_account.Observer()->SendRequest<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(txHash);
        return true;
    } catch (const core::Error& error) {
        if (error.kind == core::Error::Kind::UnknownTransaction)
            return false;
        throw;
    }
}

// Looks for a noted transaction that was mined and succeeded, so that a step already done is not
// paid for again. A reverted one is passed over.
std::optional<std::string> EthTxTracking::MinedNotedTransaction(
    const std::string& side, const std::string& step, const Swap& swap) const
{
    // Those moved aside as well: a node may have mined one it had lost sight of.
    for (const auto& infos : { swap.GetTxInfos(side, step), swap.GetRemovedTxInfos(side, step) }) {
        // Notes are appended as they are sent, so walking backwards tries the newest first.
        for (auto info = infos.rbegin(); info != infos.rend(); ++info) {
            const std::string hash = info->is_object() ? Member(*info, "hash") : std::string();
            if (!hash.empty() && GetConfirmationsByHash(hash) > 0 && Succeeded(hash) == true)
                return hash;
        }
    }
    return std::nullopt;
}

} // namespace kalvren::swapprocessor
