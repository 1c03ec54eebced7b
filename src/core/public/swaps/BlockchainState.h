#pragma once

#include "common/JsonReaderFwd.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kalvren::peertopeer {

// One chain step of a side (deploy, fund, redeem or refund): its transaction and how far it got.
// Times are seconds since the Unix epoch; an empty hash means the step has no transaction yet.
struct StepProgress {
    std::string tx;
    std::int64_t tx_time = 0;
    // When the transaction reached its minimum confirmations.
    std::int64_t tx_conf_time = 0;
    // Confirmations counted when it was confirmed; 0: not yet.
    std::int32_t tx_conf = 0;
    // How many times the step's transaction has been sent.
    std::int32_t tx_try_count = 0;
    // The peer's step was verified, or this party's own redeem or refund confirmed.
    bool verified = false;
};

// The progress of one side of a swap on its chain: its four steps, and where the side's HTLC is.
struct BlockchainState {
    // An HTLC that is an output of a transaction.
    struct BtcLikeHtlcLocation {
        // The transaction that pays the HTLC output.
        std::string txid;
        std::string htlc_address;
        // Index of the HTLC output in that transaction.
        std::optional<std::int64_t> vout;
    };

    // An HTLC that is a contract.
    struct EthLikeHtlcLocation {
        // The transaction that created the contract, where that is a step of its own.
        std::optional<std::string> deploy_txid;
        std::string fund_txid;
        // The contract's address.
        std::string htlc_address;
    };

    using HtlcLocation = std::variant<BtcLikeHtlcLocation, EthLikeHtlcLocation>;

    StepProgress deploy;
    StepProgress fund;
    StepProgress redeem;
    StepProgress refund;

    // On this party's own side where its funding put the HTLC; on the peer's side where this
    // party's check of the peer's funding found it on the chain, empty until then.
    HtlcLocation htlc_location;
};

// Every member.
bool operator==(const StepProgress& left, const StepProgress& right);
bool operator==(const BlockchainState::BtcLikeHtlcLocation& left, const BlockchainState::BtcLikeHtlcLocation& right);
bool operator==(const BlockchainState::EthLikeHtlcLocation& left, const BlockchainState::EthLikeHtlcLocation& right);
// Every step, and the same location alternative with equal members.
bool operator==(const BlockchainState& left, const BlockchainState& right);

// {"txid", "htlc_address"} and "vout" when present.
void to_json(nlohmann::json& json, const BlockchainState::BtcLikeHtlcLocation& location);
// {"fund_txid", "htlc_address"} and "deploy_txid" when present.
void to_json(nlohmann::json& json, const BlockchainState::EthLikeHtlcLocation& location);
// Six members for each step, keyed by the step's name ("fund_tx", "fund_tx_time", "fund_tx_conf_time",
// "fund_tx_conf", "fund_tx_try_count", "fund_verified"), and "htlc_location": {"BtcLikeHtlcLocation" or "EthLikeHtlcLocation": …}.
void to_json(nlohmann::json& json, const BlockchainState& state);

// The location readers start from an empty location and read the members present.
void from_json(const nlohmann::json& json, BlockchainState::BtcLikeHtlcLocation& location);
void from_json(const nlohmann::json& json, BlockchainState::EthLikeHtlcLocation& location);
// Replaces the members whose keys are present and keeps the others; a value that is not an
// object reads nothing. A member of the wrong JSON type, or an "htlc_location" that does not
// name one of the two alternatives first, raises a JSON library error.
void from_json(const nlohmann::json& json, BlockchainState& state);
// The readings of the from_json above, leniently or strictly as `in` reads (see common::JsonReader).
void ReadJson(const common::JsonReader& in, BlockchainState::BtcLikeHtlcLocation& location);
void ReadJson(const common::JsonReader& in, BlockchainState::EthLikeHtlcLocation& location);
void ReadJson(const common::JsonReader& in, BlockchainState& state);

} // namespace kalvren::peertopeer
