#include "orderserver/StatState.h"

#include "common/Log.h"
#include "currency/AmountText.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice {
namespace {

constexpr auto kStatStateLog = log::OrderServiceServer;

const char* const kConnectionsTotal = "connections_total";
const char* const kOrdersTotal = "orders_total";
const char* const kSwapsTotal = "swaps_total";
const char* const kSwapsStarted = "swaps_started";
const char* const kSwapsFinished = "swaps_finished";
const char* const kSwapsError = "swaps_error";
const char* const kOrdersVolumeTotal = "orders_volume_total";
const char* const kSwapsVolumeTotal = "swaps_volume_total";

nlohmann::json VolumesToJson(const VolumeMap& volumes)
{
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [name, volume] : volumes)
        json[name] = DecimalText(volume);
    return json;
}

void ReadCounter(const nlohmann::json& json, const char* key, std::int64_t& counter)
{
    const auto member = json.find(key);
    if (member == json.end())
        return;
    if (!member->is_number_integer()) {
        KLOG(kStatStateLog, log::error) << "Stored statistics: " << key << " is not an integer";
        return;
    }
    counter = member->get<std::int64_t>();
}

void ReadVolumes(const nlohmann::json& json, const char* key, VolumeMap& volumes)
{
    const auto member = json.find(key);
    if (member == json.end())
        return;
    if (!member->is_object()) {
        KLOG(kStatStateLog, log::error) << "Stored statistics: " << key << " is not an object";
        return;
    }
    VolumeMap read;
    for (const auto& [name, text] : member->items()) {
        const auto volume = text.is_string() ? core::ParseDecimal(text.get<std::string>()) : std::nullopt;
        if (!volume) {
            KLOG(kStatStateLog, log::error) << "Stored statistics: volume of " << name << " in " << key << " is not a number";
            continue;
        }
        read[name] = *volume;
    }
    volumes = std::move(read);
}

void AddAmount(VolumeMap& volumes, const order::Asset& asset, const std::string& orderId)
{
    const auto amount = core::ParseDecimal(asset.nominal_amount);
    if (!amount) {
        KLOG(kStatStateLog, log::error) << "Amount left out of the statistics: order " << orderId << ", " << asset.name << " \""
                               << asset.nominal_amount << "\" is not a number";
        return;
    }
    volumes[asset.name] += *amount;
}

} // namespace

bool operator==(const StatState& left, const StatState& right)
{
    return left.connections_total == right.connections_total && left.orders_total == right.orders_total
        && left.swaps_total == right.swaps_total && left.swaps_started == right.swaps_started
        && left.swaps_finished == right.swaps_finished && left.swaps_error == right.swaps_error
        && left.orders_volume_total == right.orders_volume_total && left.swaps_volume_total == right.swaps_volume_total;
}

bool operator!=(const StatState& left, const StatState& right)
{
    return !(left == right);
}

void to_json(nlohmann::json& json, const StatState& state)
{
    json = nlohmann::json::object();
    json[kConnectionsTotal] = state.connections_total;
    json[kOrdersTotal] = state.orders_total;
    json[kSwapsTotal] = state.swaps_total;
    json[kSwapsStarted] = state.swaps_started;
    json[kSwapsFinished] = state.swaps_finished;
    json[kSwapsError] = state.swaps_error;
    json[kOrdersVolumeTotal] = VolumesToJson(state.orders_volume_total);
    json[kSwapsVolumeTotal] = VolumesToJson(state.swaps_volume_total);
}

void from_json(const nlohmann::json& json, StatState& state)
{
    if (!json.is_object())
        return;
    ReadCounter(json, kConnectionsTotal, state.connections_total);
    ReadCounter(json, kOrdersTotal, state.orders_total);
    ReadCounter(json, kSwapsTotal, state.swaps_total);
    ReadCounter(json, kSwapsStarted, state.swaps_started);
    ReadCounter(json, kSwapsFinished, state.swaps_finished);
    ReadCounter(json, kSwapsError, state.swaps_error);
    ReadVolumes(json, kOrdersVolumeTotal, state.orders_volume_total);
    ReadVolumes(json, kSwapsVolumeTotal, state.swaps_volume_total);
}

std::string DecimalText(const float100_t& value)
{
    // The decimal's own shortest form: no digit count, no format flags.
    return value.str();
}

void AddOrderVolumes(VolumeMap& volumes, const order::Order& order)
{
    AddAmount(volumes, order.alpha_asset, order.id);
    AddAmount(volumes, order.beta_asset, order.id);
}

} // namespace kalvren::orderservice
