#pragma once

#include "common/JsonReaderFwd.h"
#include "currency/CurrencyUnit.h"
#include "api/HtlcConstructionData.h"
#include "orderservice/Order.h"
#include "swaps/BlockchainState.h"
#include "swaps/Communication.h"
#include "swaps/SwapLog.h"
#include "swaps/SwapMessageQueue.h"

#include "swap-data.pb.h"

#include <QMetaType>

#include <nlohmann/json.hpp>

#include <cstdint>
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
// A plain value without a lock: its owner keeps it under a mutex of its own.
class Swap : public orderservice::order::Order {
public:
    enum class Role : std::uint8_t {
        Taker = 1,
        Maker = 2,
    };

    // The number is what is stored.
    enum class State : std::uint8_t {
        None = 0,
        Starting = 1,
        ReadyForDeploy = 2,
        Deploying = 3,
        DeployFailed = 4,
        DeploySucceed = 5,
        ReadyForFund = 6,
        Funding = 7,
        FundFailed = 8,
        FundSucceed = 9,
        ReadyForRedeem = 10,
        Redeeming = 11,
        RedeemFailed = 12,
        RedeemSucceed = 13,
        ReadyForRefund = 14,
        Refunding = 15,
        RefundFailed = 16,
        RefundSucceed = 17,
        Finished = 18,
        Error = 19,
    };

    // The taker stops redeeming this long before the beta HTLC expires, so that its redeem
    // cannot race the maker's refund: a redeem that lost that race would reveal the secret
    // while the maker could still redeem alpha.
    static constexpr std::int64_t kTakerRedeemMarginSecs = 1800;

    // Alpha currency first, beta second.
    using TradingPair = std::pair<core::api::CurrencyUnit, core::api::CurrencyUnit>;
    // Peer swap-data actions already applied, by role number.
    using ProcessedActions = std::map<std::int32_t, std::set<protocol::SwapDataActionType>>;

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
    // Moves the newest recorded transaction to transaction_data[side][step]["tx_rm"].
    void RemoveLastTxInfo(const std::string& side, const std::string& step);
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
