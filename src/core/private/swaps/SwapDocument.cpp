#include "swaps/SwapDocument.h"

#include <limits>
#include <utility>
#include <vector>

namespace kalvren::peertopeer {
namespace {

using Fault = std::optional<std::string>;

constexpr const char* kMemberKeys[] = { "order", "role", "state", "error_state", "alpha_blockchain_state",
    "beta_blockchain_state", "communication", "trading_pair", "alpha_htlc_construction_data", "alpha_contract",
    "beta_htlc_construction_data", "beta_contract", "processed_actions", "logs", "send_queue", "transaction_data",
    "scan_data", "permissions_data" };

// Members whose stored value is taken as it is, or checked on its own below.
bool IsTakenAsStored(const std::string& key)
{
    return key == "transaction_data" || key == "scan_data" || key == "permissions_data" || key == "processed_actions";
}

bool FitsInt32(const nlohmann::json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (!value.is_number_integer())
        return false;
    const auto number = value.get<std::int64_t>();
    return number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max();
}

// Where the comparison stands: member names and array positions, rendered into a text only
// when a fault is found, so that a document that reads whole builds no path at all.
struct PathStep {
    const std::string* key; // nothing: an array position
    std::size_t index;
};
using Path = std::vector<PathStep>;

std::string Render(const Path& path)
{
    std::string text;
    for (const auto& step : path) {
        if (!step.key)
            text += "[" + std::to_string(step.index) + "]";
        else if (text.empty())
            text = *step.key;
        else
            text += "." + *step.key;
    }
    return text;
}

// The queue's text is decoded leniently; a bad one was logged while reading.
bool IsSendQueueText(const Path& path, const std::string& key)
{
    return path.size() == 1 && path[0].key && *path[0].key == "send_queue" && key == "queue";
}

// The stored document must hold everything the reader turned into the record, as the writer
// writes it back: whatever the reader let pass by converting, defaulting or cutting shows up
// here as a difference. Only paths and kinds go into the fault, never stored values.
Fault CompareWithWritten(const nlohmann::json& stored, const nlohmann::json& written, Path& path)
{
    if (written.is_object()) {
        if (!stored.is_object())
            return Render(path) + ": not an object";
        for (const auto& [key, value] : written.items()) {
            const auto found = stored.find(key);
            if (found == stored.end()) {
                path.push_back({ &key, 0 });
                return Render(path) + ": missing";
            }
            if (IsSendQueueText(path, key))
                continue;
            path.push_back({ &key, 0 });
            if (auto fault = CompareWithWritten(*found, value, path))
                return fault;
            path.pop_back();
        }
        return std::nullopt;
    }
    if (written.is_array()) {
        if (!stored.is_array())
            return Render(path) + ": not an array";
        for (std::size_t index = 0; index < written.size(); ++index) {
            path.push_back({ nullptr, index });
            if (auto fault = CompareWithWritten(stored.at(index), written[index], path))
                return fault;
            path.pop_back();
        }
        return std::nullopt;
    }
    if (written.is_number_integer()) {
        if (!stored.is_number_integer())
            return Render(path) + ": not an integer";
        return stored == written ? Fault() : Fault(Render(path) + ": out of range");
    }
    if (stored.type() != written.type())
        return Render(path) + ": not a " + written.type_name();
    return stored == written ? Fault() : Fault(Render(path) + ": unknown value");
}

Fault CheckProcessedActions(const nlohmann::json& actions)
{
    if (!actions.is_array())
        return "processed_actions: not an array";
    for (std::size_t index = 0; index < actions.size(); ++index) {
        const auto& entry = actions[index];
        const std::string path = "processed_actions[" + std::to_string(index) + "]";
        if (!entry.is_array() || entry.size() < 2)
            return path + ": not a pair";
        if (!FitsInt32(entry[0]))
            return path + "[0]: not a 32-bit integer";
        if (!entry[1].is_array())
            return path + "[1]: not an array";
        for (const auto& action : entry[1]) {
            if (!FitsInt32(action))
                return path + "[1]: not an array of 32-bit integers";
        }
    }
    return std::nullopt;
}

// Reads one member at a time, so that a fault names the member it lies in. Each member is
// moved into a document of its own for the reader and back again, never copied.
Fault ReadMembers(nlohmann::json& json, Swap& swap)
{
    nlohmann::json single = nlohmann::json::object();
    for (const char* key : kMemberKeys) {
        const auto found = json.find(key);
        if (found == json.end())
            return std::string(key) + ": missing";
        nlohmann::json& member = single[key];
        member = std::move(*found);
        Fault fault;
        try {
            from_json(single, swap);
        } catch (const std::exception& error) {
            fault = std::string(key) + ": " + error.what();
        }
        *found = std::move(member);
        single.erase(key);
        if (fault)
            return fault;
    }
    return std::nullopt;
}

// `json` is only borrowed: it is as it was when this returns.
std::pair<std::optional<Swap>, Fault> Read(nlohmann::json& json)
{
    if (!json.is_object())
        return { std::nullopt, "not an object" };
    Swap swap;
    if (auto fault = ReadMembers(json, swap))
        return { std::nullopt, fault };
    const nlohmann::json written = swap;
    Path path;
    for (const auto& [key, value] : written.items()) {
        if (IsTakenAsStored(key))
            continue;
        path.assign(1, { &key, 0 });
        if (auto fault = CompareWithWritten(json.at(key), value, path))
            return { std::nullopt, fault };
    }
    if (auto fault = CheckProcessedActions(json.at("processed_actions")))
        return { std::nullopt, fault };
    if (static_cast<int>(swap.role) > static_cast<int>(Swap::Role::Maker))
        return { std::nullopt, "role: out of range" };
    if (static_cast<int>(swap.state) > static_cast<int>(Swap::State::Error))
        return { std::nullopt, "state: out of range" };
    return { std::move(swap), std::nullopt };
}

std::string OrderIdOf(const nlohmann::json& json)
{
    if (!json.is_object())
        return "?";
    const auto order = json.find("order");
    if (order == json.end() || !order->is_object())
        return "?";
    const auto id = order->find("id");
    return id != order->end() && id->is_string() ? id->get<std::string>() : "?";
}

std::optional<Swap> ReadOwnedDocument(nlohmann::json& json, kalvren::log::Instance logger)
{
    auto [swap, fault] = Read(json);
    if (fault) {
        KLOG(logger, kalvren::log::warning) << "stored swap of order " << OrderIdOf(json) << " refused: " << *fault;
    }
    return std::move(swap);
}

} // namespace

std::string WriteSwapDocument(const Swap& swap)
{
    return nlohmann::json(swap).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> FindSwapDocumentFault(const nlohmann::json& json)
{
    nlohmann::json document = json;
    return Read(document).second;
}

std::optional<Swap> ReadSwapDocument(const nlohmann::json& json, kalvren::log::Instance logger)
{
    nlohmann::json document = json;
    return ReadOwnedDocument(document, logger);
}

std::optional<Swap> ParseSwapDocument(const std::string& text, kalvren::log::Instance logger)
{
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        KLOG(logger, kalvren::log::warning) << "stored swap refused: not JSON";
        return std::nullopt;
    }
    return ReadOwnedDocument(json, logger);
}

} // namespace kalvren::peertopeer
