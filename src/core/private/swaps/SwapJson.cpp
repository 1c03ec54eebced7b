#include "swaps/Swap.h"

#include "common/Clock.h"
#include "common/JsonReading.h"

namespace kalvren::peertopeer {
namespace {

using common::ExpectArray;
using common::ReadFresh;
using common::ReadInt64;

nlohmann::json ProcessedActionsJson(const Swap::ProcessedActions& actions)
{
    auto entries = nlohmann::json::array();
    for (const auto& [role, set] : actions) {
        auto values = nlohmann::json::array();
        for (const auto action : set)
            values.push_back(static_cast<std::int32_t>(action));
        entries.push_back(nlohmann::json::array({ role, std::move(values) }));
    }
    return entries;
}

Swap::ProcessedActions ReadProcessedActions(const nlohmann::json& json)
{
    Swap::ProcessedActions actions;
    for (const auto& entry : ExpectArray(json)) {
        ExpectArray(entry);
        const auto role = static_cast<std::int32_t>(ReadInt64(entry.at(0)));
        std::set<protocol::SwapDataActionType> set;
        for (const auto& action : ExpectArray(entry.at(1)))
            set.insert(static_cast<protocol::SwapDataActionType>(static_cast<std::int32_t>(ReadInt64(action))));
        // The first entry of a role wins.
        actions.emplace(role, std::move(set));
    }
    return actions;
}

Swap::TradingPair ReadTradingPair(const nlohmann::json& json)
{
    ExpectArray(json);
    return { ReadFresh<core::api::CurrencyUnit>(json.at(0)), ReadFresh<core::api::CurrencyUnit>(json.at(1)) };
}

// A fresh entry, as ReadFresh would make it, except that the current time (a local-time
// lookup per entry) is only taken for an entry stored without its own.
SwapLog ReadLog(const nlohmann::json& json)
{
    SwapLog entry(SwapLog::Note, QString(), {}, QDateTime());
    from_json(json, entry);
    if (!json.is_object() || !json.contains("timestamp"))
        entry.SetTimestamp(common::Clock::Now());
    return entry;
}

SwapLogs ReadLogs(const nlohmann::json& json)
{
    SwapLogs logs;
    for (const auto& entry : ExpectArray(json))
        logs.push_back(ReadLog(entry));
    return logs;
}

template <typename Read> void ReadMember(const nlohmann::json& json, const char* key, Read read)
{
    if (const auto found = json.find(key); found != json.end())
        read(*found);
}

} // namespace

void to_json(nlohmann::json& json, const Swap& swap)
{
    json = nlohmann::json::object();
    json["order"] = static_cast<const orderservice::order::Order&>(swap);
    json["role"] = static_cast<std::uint8_t>(swap.role);
    json["state"] = static_cast<std::uint8_t>(swap.state);
    json["error_state"] = swap.error_state;
    json["alpha_blockchain_state"] = swap.alpha_blockchain_state;
    json["beta_blockchain_state"] = swap.beta_blockchain_state;
    json["communication"] = swap.communication;
    json["trading_pair"] = nlohmann::json::array({ swap.trading_pair.first, swap.trading_pair.second });
    json["alpha_htlc_construction_data"] = swap.alpha_htlc_construction_data;
    json["alpha_contract"] = swap.alpha_contract;
    json["beta_htlc_construction_data"] = swap.beta_htlc_construction_data;
    json["beta_contract"] = swap.beta_contract;
    json["processed_actions"] = ProcessedActionsJson(swap.processed_actions);
    json["logs"] = swap.logs;
    json["send_queue"] = swap.send_queue;
    json["transaction_data"] = swap.transaction_data;
    json["scan_data"] = swap.scan_data;
    json["permissions_data"] = swap.permissions_data;
}

void from_json(const nlohmann::json& json, Swap& swap)
{
    if (!json.is_object())
        return;
    ReadMember(json, "order", [&](const auto& value) {
        static_cast<orderservice::order::Order&>(swap) = ReadFresh<orderservice::order::Order>(value);
    });
    ReadMember(json, "role", [&](const auto& value) { swap.role = static_cast<Swap::Role>(static_cast<std::uint8_t>(ReadInt64(value))); });
    ReadMember(json, "state", [&](const auto& value) { swap.state = static_cast<Swap::State>(static_cast<std::uint8_t>(ReadInt64(value))); });
    ReadMember(json, "error_state", [&](const auto& value) { swap.error_state = value.template get<bool>(); });
    ReadMember(json, "alpha_blockchain_state",
        [&](const auto& value) { swap.alpha_blockchain_state = ReadFresh<BlockchainState>(value); });
    ReadMember(json, "beta_blockchain_state",
        [&](const auto& value) { swap.beta_blockchain_state = ReadFresh<BlockchainState>(value); });
    ReadMember(json, "communication", [&](const auto& value) { swap.communication = ReadFresh<Communication>(value); });
    ReadMember(json, "trading_pair", [&](const auto& value) { swap.trading_pair = ReadTradingPair(value); });
    ReadMember(json, "alpha_htlc_construction_data", [&](const auto& value) {
        swap.alpha_htlc_construction_data = ReadFresh<core::api::HtlcConstructionData>(value);
    });
    ReadMember(json, "alpha_contract", [&](const auto& value) { swap.alpha_contract = value.template get<std::string>(); });
    ReadMember(json, "beta_htlc_construction_data", [&](const auto& value) {
        swap.beta_htlc_construction_data = ReadFresh<core::api::HtlcConstructionData>(value);
    });
    ReadMember(json, "beta_contract", [&](const auto& value) { swap.beta_contract = value.template get<std::string>(); });
    ReadMember(json, "processed_actions",
        [&](const auto& value) { swap.processed_actions = ReadProcessedActions(value); });
    ReadMember(json, "logs", [&](const auto& value) { swap.logs = ReadLogs(value); });
    ReadMember(json, "send_queue", [&](const auto& value) { swap.send_queue = ReadFresh<SwapMessageQueue>(value); });
    ReadMember(json, "transaction_data", [&](const auto& value) { swap.transaction_data = value; });
    ReadMember(json, "scan_data", [&](const auto& value) { swap.scan_data = value; });
    ReadMember(json, "permissions_data", [&](const auto& value) { swap.permissions_data = value; });
}

} // namespace kalvren::peertopeer
