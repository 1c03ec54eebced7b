#include "swaps/BlockchainState.h"

#include "common/JsonReader.h"

#include <tuple>

namespace kalvren::peertopeer {
namespace {

using common::JsonReader;

constexpr const char* kBtcLikeName = "BtcLikeHtlcLocation";
constexpr const char* kEthLikeName = "EthLikeHtlcLocation";

// The six members of one step, with their keys.
struct Step {
    const char* keys[6];
    std::string BlockchainState::*tx;
    std::int64_t BlockchainState::*time;
    std::int64_t BlockchainState::*conf_time;
    std::int32_t BlockchainState::*conf;
    std::int32_t BlockchainState::*try_count;
    bool BlockchainState::*verified;
};

using S = BlockchainState;
constexpr Step kSteps[] = {
    { { "deploy_tx", "deploy_tx_time", "deploy_tx_conf_time", "deploy_tx_conf", "deploy_tx_try_count",
          "deploy_verified" },
        &S::deploy_tx, &S::deploy_tx_time, &S::deploy_tx_conf_time, &S::deploy_tx_conf,
        &S::deploy_tx_try_count, &S::deploy_verified },
    { { "fund_tx", "fund_tx_time", "fund_tx_conf_time", "fund_tx_conf", "fund_tx_try_count", "fund_verified" },
        &S::fund_tx, &S::fund_tx_time, &S::fund_tx_conf_time, &S::fund_tx_conf, &S::fund_tx_try_count,
        &S::fund_verified },
    { { "redeem_tx", "redeem_tx_time", "redeem_tx_conf_time", "redeem_tx_conf", "redeem_tx_try_count",
          "redeem_verified" },
        &S::redeem_tx, &S::redeem_tx_time, &S::redeem_tx_conf_time, &S::redeem_tx_conf,
        &S::redeem_tx_try_count, &S::redeem_verified },
    { { "refund_tx", "refund_tx_time", "refund_tx_conf_time", "refund_tx_conf", "refund_tx_try_count",
          "refund_verified" },
        &S::refund_tx, &S::refund_tx_time, &S::refund_tx_conf_time, &S::refund_tx_conf,
        &S::refund_tx_try_count, &S::refund_verified },
};

template <typename Location> BlockchainState::HtlcLocation ReadLocation(const JsonReader& in, const char* name)
{
    Location location;
    common::ReadValue(*in.Member(name), location);
    return location;
}

BlockchainState::HtlcLocation ReadLocation(const JsonReader& in)
{
    const auto& value = in.Value();
    if (!value.is_object())
        throw nlohmann::json::invalid_iterator::create(207, "cannot use key() for non-object iterators", &value);
    if (!value.empty()) {
        // The first member in key order decides.
        const auto& first = value.begin().key();
        if (first == kBtcLikeName)
            return ReadLocation<BlockchainState::BtcLikeHtlcLocation>(in, kBtcLikeName);
        if (first == kEthLikeName)
            return ReadLocation<BlockchainState::EthLikeHtlcLocation>(in, kEthLikeName);
    }
    // A peer's swap data can carry anything here; an HTLC of unknown kind must not pass as one.
    throw nlohmann::json::type_error::create(302, "type must be BtcLikeHtlcLocation or EthLikeHtlcLocation", &value);
}

} // namespace

bool operator==(const BlockchainState::BtcLikeHtlcLocation& left, const BlockchainState::BtcLikeHtlcLocation& right)
{
    return left.txid == right.txid && left.htlc_address == right.htlc_address && left.vout == right.vout;
}

bool operator==(const BlockchainState::EthLikeHtlcLocation& left, const BlockchainState::EthLikeHtlcLocation& right)
{
    return left.fund_txid == right.fund_txid && left.htlc_address == right.htlc_address
        && left.deploy_txid == right.deploy_txid;
}

bool operator==(const BlockchainState& left, const BlockchainState& right)
{
    for (const auto& step : kSteps) {
        if (std::tie(left.*step.tx, left.*step.time, left.*step.conf_time, left.*step.conf, left.*step.try_count,
                left.*step.verified)
            != std::tie(right.*step.tx, right.*step.time, right.*step.conf_time, right.*step.conf,
                right.*step.try_count, right.*step.verified))
            return false;
    }
    return left.htlc_location == right.htlc_location;
}

void to_json(nlohmann::json& json, const BlockchainState::BtcLikeHtlcLocation& location)
{
    json = nlohmann::json::object();
    json["txid"] = location.txid;
    json["htlc_address"] = location.htlc_address;
    if (location.vout)
        json["vout"] = *location.vout;
}

void to_json(nlohmann::json& json, const BlockchainState::EthLikeHtlcLocation& location)
{
    json = nlohmann::json::object();
    if (location.deploy_txid)
        json["deploy_txid"] = *location.deploy_txid;
    json["fund_txid"] = location.fund_txid;
    json["htlc_address"] = location.htlc_address;
}

void to_json(nlohmann::json& json, const BlockchainState& state)
{
    json = nlohmann::json::object();
    for (const auto& step : kSteps) {
        json[step.keys[0]] = state.*step.tx;
        json[step.keys[1]] = state.*step.time;
        json[step.keys[2]] = state.*step.conf_time;
        json[step.keys[3]] = state.*step.conf;
        json[step.keys[4]] = state.*step.try_count;
        json[step.keys[5]] = state.*step.verified;
    }
    auto location = nlohmann::json::object();
    std::visit(
        [&location](const auto& held) {
            using Held = std::decay_t<decltype(held)>;
            location[std::is_same_v<Held, BlockchainState::BtcLikeHtlcLocation> ? kBtcLikeName : kEthLikeName] = held;
        },
        state.htlc_location);
    json["htlc_location"] = std::move(location);
}

void ReadJson(const JsonReader& in, BlockchainState::BtcLikeHtlcLocation& location)
{
    location = {};
    if (!in.IsObject())
        return;
    in.Read("txid", location.txid);
    in.Read("htlc_address", location.htlc_address);
    in.ReadOptional("vout", location.vout);
}

void ReadJson(const JsonReader& in, BlockchainState::EthLikeHtlcLocation& location)
{
    location = {};
    if (!in.IsObject())
        return;
    in.ReadOptional("deploy_txid", location.deploy_txid);
    in.Read("fund_txid", location.fund_txid);
    in.Read("htlc_address", location.htlc_address);
}

void ReadJson(const JsonReader& in, BlockchainState& state)
{
    if (!in.IsObject())
        return;
    for (const auto& step : kSteps) {
        in.Read(step.keys[0], state.*step.tx);
        in.Read(step.keys[1], state.*step.time);
        in.Read(step.keys[2], state.*step.conf_time);
        in.Read(step.keys[3], state.*step.conf);
        in.Read(step.keys[4], state.*step.try_count);
        in.Read(step.keys[5], state.*step.verified);
    }
    in.With("htlc_location", [&state](const JsonReader& location) { state.htlc_location = ReadLocation(location); });
}

void from_json(const nlohmann::json& json, BlockchainState::BtcLikeHtlcLocation& location)
{
    common::ReadLeniently(json, location);
}

void from_json(const nlohmann::json& json, BlockchainState::EthLikeHtlcLocation& location)
{
    common::ReadLeniently(json, location);
}

void from_json(const nlohmann::json& json, BlockchainState& state)
{
    common::ReadLeniently(json, state);
}

} // namespace kalvren::peertopeer
