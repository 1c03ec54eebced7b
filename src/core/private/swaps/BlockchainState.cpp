#include "swaps/BlockchainState.h"

#include "common/JsonReader.h"
#include "swaps/SwapStep.h"

#include <array>
#include <tuple>

namespace kalvren::peertopeer {
namespace {

using common::JsonReader;

constexpr const char* kBtcLikeName = "BtcLikeHtlcLocation";
constexpr const char* kEthLikeName = "EthLikeHtlcLocation";

// The JSON keys of a step's members: its name and a suffix ("fund_tx_time").
struct StepKeys {
    std::string tx, time, confTime, conf, tryCount, verified;
};

const StepKeys& KeysOf(SwapStep step)
{
    static const auto keys = [] {
        std::array<StepKeys, std::size(kSwapSteps)> made;
        for (const SwapStep each : kSwapSteps) {
            const std::string name = WordsOf(each).name;
            made[static_cast<std::size_t>(each)] = { name + "_tx", name + "_tx_time", name + "_tx_conf_time",
                name + "_tx_conf", name + "_tx_try_count", name + "_verified" };
        }
        return made;
    }();
    return keys[static_cast<std::size_t>(step)];
}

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

bool operator==(const StepProgress& left, const StepProgress& right)
{
    return std::tie(left.tx, left.tx_time, left.tx_conf_time, left.tx_conf, left.tx_try_count, left.verified)
        == std::tie(right.tx, right.tx_time, right.tx_conf_time, right.tx_conf, right.tx_try_count, right.verified);
}

bool operator==(const BlockchainState& left, const BlockchainState& right)
{
    return left.deploy == right.deploy && left.fund == right.fund && left.redeem == right.redeem
        && left.refund == right.refund && left.htlc_location == right.htlc_location;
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
    for (const SwapStep each : kSwapSteps) {
        const StepProgress& step = ProgressOf(state, each);
        const StepKeys& keys = KeysOf(each);
        json[keys.tx] = step.tx;
        json[keys.time] = step.tx_time;
        json[keys.confTime] = step.tx_conf_time;
        json[keys.conf] = step.tx_conf;
        json[keys.tryCount] = step.tx_try_count;
        json[keys.verified] = step.verified;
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
    for (const SwapStep each : kSwapSteps) {
        StepProgress& step = ProgressOf(state, each);
        const StepKeys& keys = KeysOf(each);
        in.Read(keys.tx.c_str(), step.tx);
        in.Read(keys.time.c_str(), step.tx_time);
        in.Read(keys.confTime.c_str(), step.tx_conf_time);
        in.Read(keys.conf.c_str(), step.tx_conf);
        in.Read(keys.tryCount.c_str(), step.tx_try_count);
        in.Read(keys.verified.c_str(), step.verified);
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
