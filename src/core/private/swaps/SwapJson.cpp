#include "swaps/Swap.h"

#include "common/Clock.h"
#include "common/JsonReader.h"
#include "common/JsonReading.h"

#include <limits>

namespace kalvren::peertopeer {
namespace {

using common::ExpectArray;
using common::JsonReader;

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

// A number of a processed action entry; strictly one of 32 bits.
std::int32_t ReadInt32(const JsonReader& number, const JsonReader& faulted, const char* fault)
{
    const std::int64_t value = common::ReadInt64(number.Value());
    if (number.IsStrict()
        && !number.Fits(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()))
        faulted.Fail(fault);
    return static_cast<std::int32_t>(value);
}

Swap::ProcessedActions ReadProcessedActions(const JsonReader& in)
{
    Swap::ProcessedActions actions;
    const std::size_t count = ExpectArray(in.Value()).size();
    for (std::size_t index = 0; index < count; ++index) {
        const JsonReader entry = in.Element(index);
        ExpectArray(entry.Value());
        const JsonReader roleNumber = entry.Element(0);
        const std::int32_t role = ReadInt32(roleNumber, roleNumber, "not a 32-bit integer");
        const JsonReader list = entry.Element(1);
        const std::size_t size = ExpectArray(list.Value()).size();
        std::set<protocol::SwapDataActionType> set;
        for (std::size_t action = 0; action < size; ++action) {
            const auto number = ReadInt32(list.Element(action), list, "not an array of 32-bit integers");
            set.insert(static_cast<protocol::SwapDataActionType>(number));
        }
        // The first entry of a role wins.
        actions.emplace(role, std::move(set));
    }
    return actions;
}

void ReadTradingPair(const JsonReader& in, Swap::TradingPair& pair)
{
    ExpectArray(in.Value());
    Swap::TradingPair read;
    common::ReadValue(in.Element(0), read.first);
    common::ReadValue(in.Element(1), read.second);
    pair = std::move(read);
}

// A fresh entry, except that the current time (a clock read per entry) is only taken for an
// entry stored without its own, which only a lenient read lets through.
SwapLogs ReadLogs(const JsonReader& in)
{
    SwapLogs logs;
    const std::size_t count = ExpectArray(in.Value()).size();
    logs.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        const JsonReader element = in.Element(index);
        SwapLog& entry = logs.emplace_back(SwapLog::Note, QString(), SwapLog::MetaData(), QDateTime());
        ReadJson(element, entry);
        if (!element.Value().is_object() || !element.Value().contains("timestamp"))
            entry.SetTimestamp(common::Clock::Now());
    }
    return logs;
}

// The stored number of an enumeration whose values run from 0 to `last`.
template <typename Enum> void ReadEnum(const JsonReader& in, const char* key, Enum& field, Enum last)
{
    in.With(key, [&](const JsonReader& number) {
        field = static_cast<Enum>(static_cast<std::uint8_t>(number.Integer(0, static_cast<std::int64_t>(last))));
    });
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

void ReadJson(const JsonReader& in, Swap& swap)
{
    if (!in.IsObject())
        return;
    in.Read("order", static_cast<orderservice::order::Order&>(swap));
    ReadEnum(in, "role", swap.role, Swap::Role::Maker);
    ReadEnum(in, "state", swap.state, Swap::State::Error);
    in.Read("error_state", swap.error_state);
    in.Read("alpha_blockchain_state", swap.alpha_blockchain_state);
    in.Read("beta_blockchain_state", swap.beta_blockchain_state);
    in.Read("communication", swap.communication);
    in.With("trading_pair", [&swap](const JsonReader& pair) { ReadTradingPair(pair, swap.trading_pair); });
    in.Read("alpha_htlc_construction_data", swap.alpha_htlc_construction_data);
    in.Read("alpha_contract", swap.alpha_contract);
    in.Read("beta_htlc_construction_data", swap.beta_htlc_construction_data);
    in.Read("beta_contract", swap.beta_contract);
    in.With("processed_actions",
        [&swap](const JsonReader& actions) { swap.processed_actions = ReadProcessedActions(actions); });
    in.With("logs", [&swap](const JsonReader& logs) { swap.logs = ReadLogs(logs); });
    in.Read("send_queue", swap.send_queue);
    // Free working notes, taken as they are.
    in.With("transaction_data", [&swap](const JsonReader& notes) { swap.transaction_data = notes.Value(); });
    in.With("scan_data", [&swap](const JsonReader& notes) { swap.scan_data = notes.Value(); });
    in.With("permissions_data", [&swap](const JsonReader& notes) { swap.permissions_data = notes.Value(); });
}

void from_json(const nlohmann::json& json, Swap& swap)
{
    common::ReadLeniently(json, swap);
}

} // namespace kalvren::peertopeer
