#pragma once

#include "accounts/EthereumAccount.h"
#include "common/Numbers.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kalvren::peertopeer {
class Swap;
}

namespace kalvren::swapprocessor {

// Follows the Ethereum transactions that the steps of one swap side send through one account
// (Ether or token) on the account's node.
//
// Every transaction a step sends is noted in the swap's working notes under its side ("alpha",
// "beta") and step ("deploy", "fund", "redeem", "refund") as {"nonce", "gas_price", "hash",
// "raw"} (decimal nonce and gas price, the locally computed hash, the signed transaction in
// hex), and the swap is stored, before the transaction is broadcast: a crash or a lost answer
// then leaves the transaction to be sent again or found, never a second one built beside it.
// A claim's note also holds "block", the decimal number of the newest block when it was priced;
// notes written before it was kept read as priced at block 0.
//
// Runs on the thread of the swap's step with the swap locked; every node request blocks for at
// most the observer's time-out, and its failure is thrown on unless stated otherwise.
class EthTxTracking {
public:
    // Builds and signs the step's transaction, with the nonce and gas price given or, for empty
    // ones, those the account chooses.
    using Build = std::function<EthereumAccount::TransactionData(
        const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice)>;

    // What a claim, this party's redeem of the peer's HTLC or refund of its own, races for.
    struct ClaimPlan {
        // Unix seconds by which it must be mined (ClaimDeadline).
        std::int64_t deadline = 0;
        // The chain's block time, seconds.
        std::int64_t blockSecs = 0;
        // The most it pays per gas, in wei, within the gas-price ceiling.
        uint256_t budgetPrice = 0;
    };

    // The note kept of a signed transaction, in the form above; with `pricedAt`, a claim's.
    static nlohmann::json NoteOf(
        const dev::eth::Transaction& transaction, const std::optional<uint128_t>& pricedAt = std::nullopt);

    // The account must outlive the tracking.
    explicit EthTxTracking(EthereumAccount& account);

    // The nonce and gas price that replace the step's latest noted transaction: set together
    // when the node still holds it with the noted nonce and gas price (the same nonce; the gas
    // price raised by a fifth, or the account's estimate when that is higher), both left empty
    // otherwise. Never throws: any failure means a fresh nonce and gas price.
    void GetSwapNonceAndGasPricePendingEthTx(const std::string& side, const std::string& step,
        const peertopeer::Swap& swap, std::optional<uint256_t>& nonce, std::optional<uint256_t>& gasPrice) const;

    // Whether the node knows the step's transaction `txHash`. One it has lost is offered to it
    // again from its note; a replacement noted after it that the node knows or takes again
    // becomes the step's (hash replaced, count 0, true). Otherwise the newest note moves to the
    // removed ones and the step falls back to the transaction noted before it (hash replaced,
    // count 0, true) or, with none left, to no transaction (hash and count cleared, false), with
    // note entries in the swap's log. Errors other than one of kind UnknownTransaction are thrown
    // on.
    bool CheckSwapPendingEthTxExists(const std::string& side, const std::string& step, std::string& txHash,
        std::int32_t& confirmations, peertopeer::Swap& swap) const;

    // Confirmations of a transaction: 1 in the newest block, 0 while pending or unknown.
    uint128_t GetConfirmationsByHash(const std::string& txHash) const;
    // The same as the bookkeeping takes it, capped at the largest signed 64-bit value.
    std::int64_t CountConfirmations(const std::string& txHash) const;

    // Whether a mined transaction did its work (receipt status 1; for a redeem or refund, the
    // contract paid out): nothing while it is not mined. A reverted transaction is never a
    // step done.
    std::optional<bool> Succeeded(const std::string& txHash) const;

    // The confirmations of a transaction of this party for the driver's and the bookkeeping's
    // questions: 0 while it waits to be mined, nothing once the node does not know it or it was
    // mined and reverted, since neither can ever confirm a step.
    std::optional<std::int64_t> KnownConfirmations(const std::string& txHash) const;

    // A transaction of this party as its note keeps it, which its step no longer holds (a
    // broadcast whose answer was lost, one given up): its confirmations once mined and
    // succeeded; 0 while it may still be mined: one the node does not know is broadcast again
    // from its note, after a store of the swap, and counts while no other transaction of the
    // account has taken its nonce, even when the node refuses it. Nothing once it can never be
    // mined (reverted, or its nonce taken by another transaction), or when the node does not
    // know it and the note holds no signed transaction.
    std::optional<std::int64_t> ResendNoted(const peertopeer::Swap& swap, const nlohmann::json& note) const;

    // Sends the step's transaction and returns its hash for the step's bookkeeping. A noted
    // transaction that the step never recorded (stored, then a crash or a lost answer) is taken
    // up first: the node's copy when it knows it, else the noted one broadcast again. Only when
    // the node refuses that one (its note moves to the removed ones, and the log says so) is a
    // new transaction built through `build` (replacing the
    // latest noted one by nonce when the node still holds it), noted, stored and broadcast.
    // Empty when the broadcast gave no hash. Every broadcast comes after a store of the swap; one
    // that fails throws, and nothing is sent.
    std::string SendStepTransaction(
        const std::string& side, const std::string& step, peertopeer::Swap& swap, const Build& build) const;

    // SendStepTransaction for a claim: a new transaction is priced with room for the base fee to
    // double (ClaimFloorGasPrice, at most the plan's budget) and notes the block it was priced at.
    // It takes the nonce of a claim of the step that the node dropped or refused, while no other
    // transaction took it: with a later one it would wait behind a gap nothing fills.
    std::string SendClaim(const std::string& side, const std::string& step, peertopeer::Swap& swap,
        const ClaimPlan& plan, const Build& build) const;

    // What became of the step's transaction after one look at the node.
    enum class Progress {
        // The step has no transaction the node knows (after the fallback above).
        Gone,
        // Not mined yet.
        Pending,
        // Pending past the currency's unconfirmed time-out: the transaction under way was
        // replaced or, when a noted one had been mined meanwhile, that one became the step's.
        Replaced,
        // Mined and reverted: counts as not sent; its note is removed and the hash cleared so
        // the step sends anew.
        Reverted,
        // Mined and succeeded; `count` holds its confirmations.
        Mined,
    };
    struct StepProgress {
        Progress progress = Progress::Gone;
        std::int64_t count = 0;
    };

    // One pass over the step's own transaction in `txHash` (the step's hash field, with its
    // count field and the time it was sent), for the step's confirm operation. A replacement
    // by nonce is built through `build`, noted and stored before its broadcast, and its hash
    // handed to `record` (the step's bookkeeping of a broadcast); a noted transaction found
    // mined instead is written to `txHash` with a count of 0. Log entries tell each change.
    StepProgress FollowStepTransaction(const std::string& side, const std::string& step, peertopeer::Swap& swap,
        std::string& txHash, std::int32_t& confirmations, std::int64_t sentAt, const Build& build,
        const std::function<void(const std::string&)>& record) const;

    // One pass over a claim in `txHash`, for its confirm operation, in place of
    // FollowStepTransaction: no time-out, but a race against the plan's deadline. While it is
    // pending, a pass that sees a newer block than the one it was priced at replaces it through
    // `build` with its nonce at NextClaimGasPrice (nothing once at the budget). One the node lost,
    // or refuses, is sent again re-priced (or, at the budget, as it is) and stays the step's while
    // its nonce is free and the deadline has not passed; after that it falls back as
    // CheckSwapPendingEthTxExists does. Each replacement is noted and stored before its
    // broadcast and becomes the step's hash (count 0) without a broadcast entry of the step; the
    // log tells the first re-pricing of the step only.
    StepProgress FollowClaim(const std::string& side, const std::string& step, peertopeer::Swap& swap,
        std::string& txHash, std::int32_t& confirmations, const ClaimPlan& plan, const Build& build) const;

private:
    // The newest block and the least a claim is priced at in it.
    struct ClaimMarket {
        uint128_t block = 0;
        uint256_t floor = 0;
        // False when the account's estimate is above the gas-price ceiling (the floor is the ceiling then).
        bool estimateWithinCeiling = true;
    };
    ClaimMarket AskClaimMarket() const;
    // The nonce of a noted claim of the step (kept or moved aside) that the node's pending count
    // stands at: a claim it dropped or refused, whose nonce nothing else holds. Nothing otherwise.
    std::optional<uint256_t> UnusedClaimNonce(
        const std::string& side, const std::string& step, const peertopeer::Swap& swap) const;
    // SendStepTransaction, a new transaction noted as priced at `pricedAt` when given.
    std::string SendStep(const std::string& side, const std::string& step, peertopeer::Swap& swap, const Build& build,
        const std::optional<uint128_t>& pricedAt) const;
    // A claim the node lost sent again while it may still be mined in time; whether it was.
    bool ResendLostClaim(const std::string& side, const std::string& step, peertopeer::Swap& swap,
        std::string& txHash, std::int32_t& confirmations, const ClaimPlan& plan, const Build& build) const;
    // A pending claim replaced once a newer block than its price's came.
    void RaiseClaim(const std::string& side, const std::string& step, peertopeer::Swap& swap, std::string& txHash,
        std::int32_t& confirmations, const ClaimPlan& plan, const Build& build) const;
    // The claim noted last re-priced from `market`: replaced when the price rises, else sent again
    // as it is when `resend`. A refusal by the node leaves the step's transaction as it was.
    void Reprice(const std::string& side, const std::string& step, peertopeer::Swap& swap, std::string& txHash,
        std::int32_t& confirmations, const ClaimPlan& plan, const Build& build, const nlohmann::json& last,
        const ClaimMarket& market, bool resend) const;
    // The mined transaction's progress: reverted (cleared as FollowStepTransaction says) or mined.
    StepProgress Settle(const std::string& side, const std::string& step, peertopeer::Swap& swap,
        std::string& txHash, std::int32_t& confirmations, std::int64_t count, const std::optional<bool>& succeeded) const;
    // Whether a transaction the node refuses is told in the swap's log. A claim's re-pricings are
    // told once per step; their refusals, one a block while a spike lasts, go to the debug log.
    enum class Refusals { Told, Untold };
    // Notes, stores and broadcasts a signed transaction; its hash from the node.
    std::string Broadcast(const std::string& side, const std::string& step, peertopeer::Swap& swap,
        const EthereumAccount::TransactionData& data, const std::optional<uint128_t>& pricedAt = std::nullopt,
        Refusals refusals = Refusals::Told) const;
    // The noted transaction broadcast again, after the swap was stored; nothing when the node
    // refuses it.
    std::optional<std::string> Rebroadcast(const peertopeer::Swap& swap, const std::string& raw) const;
    // A noted transaction the node refused: its note moves to the removed ones, and the log says so.
    void MoveAsideRefused(
        const std::string& side, const std::string& step, peertopeer::Swap& swap, const std::string& txHash) const;
    // Whether the node knows the transaction; nothing but an error of kind UnknownTransaction is
    // caught.
    bool Known(const std::string& txHash) const;
    // The newest noted transaction of the step that is mined and succeeded, those moved aside
    // included.
    std::optional<std::string> MinedNotedTransaction(
        const std::string& side, const std::string& step, const peertopeer::Swap& swap) const;

    EthereumAccount& m_account;
};

} // namespace kalvren::swapprocessor
