#include "swaps/BlockchainState.h"

#include "common/JsonReading.h"
#include "swaps/SwapSteps.h"

#include <tuple>

namespace kalvren::peertopeer {
namespace {

using common::ReadInt64;

constexpr const char* kBtcLikeName = "BtcLikeHtlcLocation";
constexpr const char* kEthLikeName = "EthLikeHtlcLocation";

// A step's member keys are its name and a suffix ("fund_tx_time").
std::string Key(const SwapStepMembers& step, const char* suffix)
{
    return std::string(step.name) + suffix;
}

const nlohmann::json* Find(const nlohmann::json& json, const std::string& key)
{
    const auto found = json.find(key);
    return found == json.end() ? nullptr : &*found;
}

// Output indexes are numbers only; the JSON library alone would take a boolean as well.
std::int64_t ReadIndex(const nlohmann::json& value)
{
    if (!value.is_number())
        throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
    return ReadInt64(value);
}

BlockchainState::HtlcLocation ReadLocation(const nlohmann::json& value)
{
    if (!value.is_object())
        throw nlohmann::json::invalid_iterator::create(207, "cannot use key() for non-object iterators", &value);
    if (!value.empty()) {
        // The first member in key order decides.
        const auto first = value.begin();
        if (first.key() == kBtcLikeName)
            return common::ReadFresh<BlockchainState::BtcLikeHtlcLocation>(first.value());
        if (first.key() == kEthLikeName)
            return common::ReadFresh<BlockchainState::EthLikeHtlcLocation>(first.value());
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
    for (const SwapStep each : kSwapSteps) {
        const SwapStepMembers& step = MembersOf(each);
        if (std::tie(left.*step.tx, left.*step.time, left.*step.confTime, left.*step.conf, left.*step.tryCount,
                left.*step.verified)
            != std::tie(right.*step.tx, right.*step.time, right.*step.confTime, right.*step.conf,
                right.*step.tryCount, right.*step.verified))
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
    for (const SwapStep each : kSwapSteps) {
        const SwapStepMembers& step = MembersOf(each);
        json[Key(step, "_tx")] = state.*step.tx;
        json[Key(step, "_tx_time")] = state.*step.time;
        json[Key(step, "_tx_conf_time")] = state.*step.confTime;
        json[Key(step, "_tx_conf")] = state.*step.conf;
        json[Key(step, "_tx_try_count")] = state.*step.tryCount;
        json[Key(step, "_verified")] = state.*step.verified;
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

void from_json(const nlohmann::json& json, BlockchainState::BtcLikeHtlcLocation& location)
{
    location = {};
    if (!json.is_object())
        return;
    if (const auto* txid = Find(json, "txid"))
        location.txid = txid->get<std::string>();
    if (const auto* address = Find(json, "htlc_address"))
        location.htlc_address = address->get<std::string>();
    if (const auto* vout = Find(json, "vout"))
        location.vout = ReadIndex(*vout);
}

void from_json(const nlohmann::json& json, BlockchainState::EthLikeHtlcLocation& location)
{
    location = {};
    if (!json.is_object())
        return;
    if (const auto* deployTxid = Find(json, "deploy_txid"))
        location.deploy_txid = deployTxid->get<std::string>();
    if (const auto* fundTxid = Find(json, "fund_txid"))
        location.fund_txid = fundTxid->get<std::string>();
    if (const auto* address = Find(json, "htlc_address"))
        location.htlc_address = address->get<std::string>();
}

void from_json(const nlohmann::json& json, BlockchainState& state)
{
    if (!json.is_object())
        return;
    for (const SwapStep each : kSwapSteps) {
        const SwapStepMembers& step = MembersOf(each);
        if (const auto* tx = Find(json, Key(step, "_tx")))
            state.*step.tx = tx->get<std::string>();
        if (const auto* time = Find(json, Key(step, "_tx_time")))
            state.*step.time = ReadInt64(*time);
        if (const auto* confTime = Find(json, Key(step, "_tx_conf_time")))
            state.*step.confTime = ReadInt64(*confTime);
        if (const auto* conf = Find(json, Key(step, "_tx_conf")))
            state.*step.conf = static_cast<std::int32_t>(ReadInt64(*conf));
        if (const auto* tryCount = Find(json, Key(step, "_tx_try_count")))
            state.*step.tryCount = static_cast<std::int32_t>(ReadInt64(*tryCount));
        if (const auto* verified = Find(json, Key(step, "_verified")))
            state.*step.verified = verified->get<bool>();
    }
    if (const auto* location = Find(json, "htlc_location"))
        state.htlc_location = ReadLocation(*location);
}

} // namespace kalvren::peertopeer
