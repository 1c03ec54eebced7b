#pragma once

#include "api/HtlcConstructionData.h"
#include "common/JsonReaderFwd.h"
#include "config/BlockchainSettings.h"
#include "currency/CurrencyUnit.h"
#include "orderservice/Order.h"
#include "swaps/BlockchainState.h"
#include "swaps/Communication.h"
#include "swaps/SwapLog.h"
#include "swaps/SwapMessageQueue.h"
#include "swaps/SwapStatus.h"

#include "swap-accept.pb.h"
#include "swap-data.pb.h"
#include "swap-decline.pb.h"
#include "swap-request.pb.h"

#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kalvren::peertopeer {

// One atomic swap as one participant sees it: an order of the book extended by this party's
// role, the swap's progress, the agreed terms, the progress on both chains, the HTLC data of
// both sides, the step log, the messages still to deliver and free working notes.
//
// "alpha" is the order's alpha_asset side (the first HTLC), "beta" its beta_asset side. The
// taker funds alpha, makes the secret and redeems beta; the maker funds beta and redeems alpha.
//
// Copied whole and without a lock: its owner keeps it under a mutex of its own. It holds the
// taker's secret and the peer messages, so it stays with the swap processor and the wallet;
// the screens see a swap only as the wallet's row of it.
class Swap : public orderservice::order::Order {
public:
    using Role = SwapRole;
    using State = SwapState;

    // The taker stops redeeming this long before the beta HTLC expires, so that its redeem
    // cannot race the maker's refund: a redeem that lost that race would reveal the secret
    // while the maker could still redeem alpha.
    static constexpr std::int64_t kTakerRedeemMarginSecs = 1800;

    // A side may be refunded once its expiry lies more than this far behind.
    static constexpr std::int64_t kRefundDelaySecs = 60;

    // Alpha currency first, beta second.
    using TradingPair = std::pair<core::api::CurrencyUnit, core::api::CurrencyUnit>;
    // Peer swap-data actions already applied, by role number.
    using ProcessedActions = std::map<std::int32_t, std::set<protocol::SwapDataActionType>>;

    // Reasons of the declines the swap's handshake may call for, as the peer sees them.
    // The maker's swap could not take the taker's request (clock or currency).
    static constexpr const char* kRequestFailedReason = "UTC time check failed. Swap won't continue";
    // The taker's swap could not take the maker's accept.
    static constexpr const char* kAcceptFailedReason = "Swap accept failed. Swap won't continue";
    // An asset of the order is not one this client can swap.
    static constexpr const char* kUnsupportedAssetReason = "Unsupported asset";
    // The request or accept carried terms no HTLC may be built from.
    static constexpr const char* kInvalidTermsReason = "Invalid swap terms. Swap won't continue";

    // What the taker's terms must leave the maker: the beta HTLC expires between these two
    // bounds from now, and the alpha HTLC at least kMinimumExpiryGapSecs after it (so the maker
    // still redeems alpha after a taker who redeemed beta at its last moment revealed the
    // secret) and at most kMaximumAlphaLockSecs from now.
    static constexpr std::int64_t kMinimumLockSecs = 60 * 60;
    static constexpr std::int64_t kMaximumLockSecs = 48 * 60 * 60;
    static constexpr std::int64_t kMinimumExpiryGapSecs = 2 * 60 * 60;
    static constexpr std::int64_t kMaximumAlphaLockSecs = 96 * 60 * 60;
    // From this long before the beta expiry on, a maker without the secret scans for the
    // taker's redeem at every pass.
    static constexpr std::int64_t kScanEveryPassSecs = 30 * 60;

    // This party's four addresses for a new swap. The wallet addresses are those of its
    // accounts; the HTLC ones are how the accounts are named inside an HTLC.
    struct OwnIdentities {
        // On the chain this party funds (taker: alpha, maker: beta).
        std::string wallet_refund;
        // On the chain this party redeems (taker: beta, maker: alpha).
        std::string wallet_redeem;
        std::string htlc_refund;
        std::string htlc_redeem;
    };

    // The HTLC code of one side built by the wallet's account of that currency code from the
    // side's construction data; nothing when the wallet has no such account. May throw for
    // terms no contract can be built from.
    using HtlcContractBuilder
        = std::function<std::optional<std::string>(const QString& currencyCode, const core::api::HtlcConstructionData& data)>;

    // Whether a transaction this party broadcast for a step is still known to its chain
    // (waiting to be mined, or mined), asked before a step that stayed unconfirmed too long is
    // given up. Side "alpha" or "beta", step "deploy", "fund", "redeem" or "refund". May throw
    // (a request that failed): the confirmation setter then changed nothing.
    using TransactionKnownCheck
        = std::function<bool(const std::string& side, const std::string& step, const std::string& txHash)>;

    // What became of a received request or accept.
    enum class HandshakeOutcome {
        // Terms complete, both HTLCs' data and contracts built: the swap may go on.
        Agreed,
        // The peer's clock is too far off or the wallet lacks a currency of the order (or a
        // contract could not be built): a red log entry, error_state set. The caller declines
        // with kRequestFailedReason (maker) or kAcceptFailedReason (taker).
        Refused,
        // The message's terms fail the checks on their forms and times, or the swap's terms
        // were already complete: the record is unchanged and one line went to the swaps log.
        // The maker declines with kInvalidTermsReason; the taker ignores the message.
        Invalid,
    };

    // What became of a received swap-data message.
    enum class SwapDataOutcome {
        // Newly applied and recorded as applied.
        Applied,
        // This action was already applied for this role: only the transaction hashes it names
        // were taken, as from any report; no log entry, error or permission came of it.
        Repeated,
        // The payload or action failed the checks: nothing changed, one line went to the
        // swaps log, and the action is not recorded.
        Refused,
    };

    // A default record: no role, state "None", empty terms. Decoded and stored swaps start here.
    Swap() = default;

    // A new swap from an accepted order: this party's half of the terms, on the taker a fresh
    // secret with its hash and both expiries from the swaps' clock (now + 21600 s for alpha,
    // now + 10800 s for beta), the first log entries, and each side's kind of HTLC location.
    // Nothing (and one line in the swaps log) when an asset of the order is not in the
    // catalogue or is no currency a swap can run on; the caller declines with
    // kUnsupportedAssetReason. Any role but the taker makes a maker's swap.
    static std::optional<Swap> Create(const orderservice::order::Order& order, const OwnIdentities& identities, Role role);

    // Each side's HTLC location becomes an empty one of the side's chain kind: Bitcoin-like for
    // a BitcoinLike side, Ethereum-like for any other.
    void InitHtlcLocation();
    // Fills both sides' construction data from the terms: lock time from the side's expiry (8
    // hex digits, little-endian for Bitcoin), secret hash, the side's HTLC addresses, and the
    // amount (none for Bitcoin, the nominal text for Ether, base units as 64 hex digits for a
    // token). A token amount that is not a decimal number throws; the sides done before keep
    // their new data.
    void GenerateHtlcData();
    // Both contracts from the construction data; false, and both left as they were, when the
    // builder has no account for a side. Exceptions of the builder reach the caller.
    bool GenerateContracts(const HtlcContractBuilder& buildContract);

    // The handshake messages, filled from the record. None carries the secret.
    protocol::SwapRequest CreateSwapRequest() const;
    protocol::SwapAccept CreateSwapAccept() const;
    protocol::SwapDecline CreateSwapDecline(const QString& reason) const;

    // The maker takes the taker's request: checks its terms (secret hash of 64 lower-case hex
    // digits, each identity in the form of its chain, expiries below 2^32 and within the bounds
    // above), then copies
    // them, derives the HTLC data, checks the peer's clock and builds both contracts.
    HandshakeOutcome SwapRequestReceived(const protocol::SwapRequest& request, const HtlcContractBuilder& buildContract);
    // The taker takes the maker's accept: checks the maker's identities, then copies them with
    // the maker's clock reading, derives the HTLC data, checks that clock and builds both
    // contracts. The expiries stay the taker's own.
    HandshakeOutcome SwapAcceptReceived(const protocol::SwapAccept& accept, const HtlcContractBuilder& buildContract);
    // The peer's refusal: a red entry with its reason (its first 200 characters), error_state
    // set.
    void SwapDeclineReceived(const protocol::SwapDecline& decline);
    // The peer's clock reading lies within 300 s of the swaps' clock.
    bool CheckParticipantUtcTime(std::uint64_t peerSecs) const;

    // Step bookkeeping. The own side's deploy, fund and refund and the other side's redeem are
    // this party's transactions; the verification setters check the peer's.
    //
    // A transaction this party just broadcast for the step: its hash, the time, one more try.
    void SetDeployed(const std::string& txHash);
    void SetFunded(const std::string& txHash);
    void SetRedeemed(const std::string& txHash);
    void SetRefunded(const std::string& txHash);
    // The current confirmation count of this party's transaction of the step. True when it
    // reaches the step's minimum for the side's currency (the step is confirmed now; a redeem
    // or refund is then also verified). A count of 0 after the currency's unconfirmed timeout
    // asks `stillKnown`: while the chain still knows the transaction nothing changes; once it
    // does not, the hash is cleared for a new broadcast, or from the tenth try on the swap
    // fails ("Swap failed", error_state). A count between 0 and the minimum, or a negative
    // one, changes nothing.
    bool SetDeployConfirmed(const config::BlockchainSettings& settings, std::int64_t count, const TransactionKnownCheck& stillKnown);
    bool SetFundConfirmed(const config::BlockchainSettings& settings, std::int64_t count, const TransactionKnownCheck& stillKnown);
    bool SetRedeemConfirmed(const config::BlockchainSettings& settings, std::int64_t count, const TransactionKnownCheck& stillKnown);
    bool SetRefundConfirmed(const config::BlockchainSettings& settings, std::int64_t count, const TransactionKnownCheck& stillKnown);
    // The outcome of checking the peer's transaction of the step: with `correct` and at least
    // the step's minimum of confirmations the step is verified (true) and `count` is recorded
    // as its confirmations; a wrong transaction sets error_state with a red entry, whatever the
    // count, and its hash is dropped. Only this party's own chain lookups call these: the peer's steps count as done
    // from here alone.
    bool SetDeployVerified(const config::BlockchainSettings& settings, std::int64_t count, bool correct);
    bool SetFundVerified(const config::BlockchainSettings& settings, std::int64_t count, bool correct);
    bool SetRedeemVerified(const config::BlockchainSettings& settings, std::int64_t count, bool correct);
    bool SetRefundVerified(const config::BlockchainSettings& settings, std::int64_t count, bool correct);
    // The maker verified the taker's redeem, which showed it the secret: its own redeem may run.
    // A redeem of its own that is under way or done, a finished swap and a taker keep their state.
    void OpenMakersRedeem();
    // The peer's funding that this party verified is no longer on the chain as it was verified
    // (reorganised away, double-spent, emptied): the verification is withdrawn and the funding
    // waits for this party's check again, which the redeem margin still bounds. The verified
    // flag, its confirmations and their time are cleared, with one log entry; the hash stays as
    // the place to look, and a swap ready for its redeem or redeeming goes back to
    // "Fund succeed". Nothing for a funding that is not verified.
    void WithdrawFundVerified();
    // This party's redeem of the peer's HTLC never reached a block and the funding it spends is
    // gone: the redeem is given up. Its newest note moves to the removed ones marked
    // "given_up", so no pass sends it again; its hash and count are cleared, so it no longer
    // holds back the refund of our own side; and the funding's verification is withdrawn.
    // Nothing when no redeem is recorded.
    void GiveUpRedeem();
    // This party's own funding, recorded as on the chain, is unknown to the chain now
    // (reorganised away, its coins perhaps spent elsewhere): there is nothing to refund. Its
    // hash and count are cleared, with one log entry, and the swap fails; its notes stay, so
    // that the error path sends it again, takes it up once mined, or finds that it can never be
    // mined and ends the swap. The deploy stays as it is. Nothing when no funding is recorded.
    void LoseFunding();

    // The swap-data message of a step: `action`, `success`, and as `data` this swap's order id
    // and both chain states as compact JSON with sorted keys, compressed (4-byte big-endian
    // length, zlib level 9) and in base64.
    protocol::SwapData CreateSwapData(protocol::SwapDataActionType action, bool success) const;
    // The partial swap a message carries: a default record with only the order id and both
    // chain states filled. Nothing, and one line in the swaps log, for a payload that is not
    // such a message or goes over 1 MiB as text, as stated length or unpacked.
    static std::optional<Swap> GetSwapFromSwapData(const protocol::SwapData& message);
    // Applies the peer's report (`peer` as GetSwapFromSwapData gave it). The report is checked
    // whole first: the action must be known and every hash, address and location must have the
    // form of its side's chain. It then merges by ownership: for the peer's own steps only its
    // transaction hashes are taken, as places for this party's chain lookups to look at; a
    // hash named earlier is replaced by another one until those lookups settled the step
    // (verified it, or counted its confirmations). The peer's counts, times, verified flags of
    // its steps and its HTLC locations are never taken: the funding check reads the location
    // from the chain. This party's own steps are never written from it, except that the
    // peer's acknowledgement (its verified flag) is taken. A mismatching hash of an own step is
    // logged. The hashes are merged from every report; the rest happens once per action and
    // role: on an unfinished swap a failure report sets error_state, and the step log tells
    // what the peer did; the allow-redeem report records the permission.
    SwapDataOutcome SwapDataReceived(protocol::SwapDataActionType action, bool success, const Swap& peer);

    // "None", "Ready for deploy", …, "Error"; "Unknown" for a number outside the table.
    std::string GetStateString() const;
    // In "Finished" or "Error".
    bool IsFinishedState() const;

    // Appends a copy of `entry`. With `markPrevious`, the entry that was last so far first
    // gets `previousState`.
    void AppendLog(const SwapLog& entry, bool markPrevious = false, SwapLog::State previousState = SwapLog::Progress);
    // The last entry, for in-place use; null when the log is empty.
    SwapLog* GetLastLog();
    // Replaces the last entry's fields with those of `entry`; nothing when the log is empty.
    void UpdateLastLog(const SwapLog& entry);

    // Working notes. Sides are "alpha" and "beta", steps "deploy", "fund", "redeem" and
    // "refund". Lookups never create anything and answer their empty result for anything
    // missing or of another kind; writes refuse a level of another kind with the JSON
    // library's type error.
    //
    // Records a broadcast transaction (its info object) under transaction_data[side][step]["tx"].
    void AppendTxInfo(const std::string& side, const std::string& step, const nlohmann::json& info);
    // The newest recorded transaction.
    std::optional<nlohmann::json> GetLastTxInfo(const std::string& side, const std::string& step) const;
    // Every recorded transaction of that side and step, oldest first.
    std::vector<nlohmann::json> GetTxInfos(const std::string& side, const std::string& step) const;
    // Every transaction of that side and step moved aside by RemoveLastTxInfo, oldest first.
    std::vector<nlohmann::json> GetRemovedTxInfos(const std::string& side, const std::string& step) const;
    // Moves the newest recorded transaction to transaction_data[side][step]["tx_rm"].
    void RemoveLastTxInfo(const std::string& side, const std::string& step);
    // Drops the newest recorded transaction without a trace: one the chain never took.
    void ForgetLastTxInfo(const std::string& side, const std::string& step);
    // Seconds since the epoch of the last scan of that side for that step; 0 when unknown.
    std::int64_t GetLastScanTime(const std::string& side, const std::string& step) const;
    void SetLastScanTime(const std::string& side, const std::string& step, std::int64_t time);
    // Whether the peer has allowed this side to be redeemed.
    bool GetAllowRedeemPermission(const std::string& side) const;
    void SetAllowRedeemPermission(const std::string& side, bool allow);

    // Which chain step the record allows next. Each needs complete terms and role 1 or 2; the
    // own side is alpha for the taker and beta for the maker.
    bool CanBeDeployed() const;
    bool CanConfirmDeploy() const;
    bool CanVerifyDeploy() const;
    bool CanBeFunded() const;
    bool CanConfirmFund() const;
    bool CanVerifyFund() const;
    bool CanBeRedeemed() const;
    bool CanConfirmRedeem() const;
    bool CanScanRedeem() const;
    bool CanVerifyRedeem() const;
    bool CanBeRefunded() const;
    bool CanConfirmRefund() const;
    bool CanVerifyRefund() const;

    // What this party waits for from its peer before its next step can run.
    using PeerAwaited = peertopeer::PeerAwaited;
    // Reads the record only; the clock plays no part.
    PeerAwaited AwaitedFromPeer() const;

    // Whether the taker's secret may have left this party: the taker noted a redeem of beta for
    // its broadcast (a broadcast whose answer was lost may be in a mempool), or verified the
    // maker's redeem of alpha. From then on the taker redeems beta whatever time is left: the
    // redeem margin guards only the first reveal.
    bool SecretMayBePublic() const;

    // Takes `candidate` as the swap's secret, in lower case, when the swap holds none yet and
    // it hashes to the agreed secret hash. True when the swap holds that secret afterwards.
    // The caller wipes its own copy.
    bool LearnSecret(const std::string& candidate);

    // This party's part of the swap is over: its redeem of the peer's side or its refund of
    // its own side is settled. Any role but the taker is judged as the maker.
    bool IsSwappedState() const;

    // Whether that step of that side is settled: sent, confirmed and verified.
    bool IsAlphaDeployed() const;
    bool IsAlphaFunded() const;
    bool IsAlphaRedeemed() const;
    bool IsAlphaRefunded() const;
    bool IsBetaDeployed() const;
    bool IsBetaFunded() const;
    bool IsBetaRedeemed() const;
    bool IsBetaRefunded() const;

    // Ends the swap in "Finished", or in "Error" when error_state is set, with a "Finished" log
    // entry; nothing for a swap already in either.
    void SetFinishedState();

    Role role {};
    State state = State::None;
    // Set when the swap fails; from then on its error path runs. Never cleared.
    bool error_state = false;
    BlockchainState alpha_blockchain_state;
    BlockchainState beta_blockchain_state;
    Communication communication;
    TradingPair trading_pair;
    core::api::HtlcConstructionData alpha_htlc_construction_data;
    // The alpha HTLC's contract code as the alpha account builds it.
    std::string alpha_contract;
    core::api::HtlcConstructionData beta_htlc_construction_data;
    std::string beta_contract;
    ProcessedActions processed_actions;
    SwapLogs logs;
    SwapMessageQueue send_queue;
    // Transactions the steps broadcast, and those they took back.
    nlohmann::json transaction_data;
    // When each side was last scanned for a step.
    nlohmann::json scan_data;
    // What the peer has allowed.
    nlohmann::json permissions_data;
};

// Every member, the order part included.
bool operator==(const Swap& left, const Swap& right);

// The stored document: an object of 18 members named after the record's members.
void to_json(nlohmann::json& json, const Swap& swap);
// Replaces each member whose key is present with a freshly read one and keeps the others; a
// value that is not an object reads nothing. Malformed members raise the JSON library's errors,
// members read before them keep their new values. Stored rows go through ReadSwapDocument.
void from_json(const nlohmann::json& json, Swap& swap);
// The reading of from_json, leniently or strictly as `in` reads (see common::JsonReader).
void ReadJson(const common::JsonReader& in, Swap& swap);

} // namespace kalvren::peertopeer

Q_DECLARE_METATYPE(kalvren::peertopeer::Swap)
Q_DECLARE_METATYPE(std::vector<kalvren::peertopeer::Swap>)
