#include "swaps/SwapLog.h"

#include "common/Clock.h"
#include "common/JsonReader.h"
#include "common/JsonReading.h"

namespace kalvren::peertopeer {

SwapLog::SwapLog()
    : m_timestamp(common::Clock::Now())
{
}

SwapLog::SwapLog(State state, const QString& log, const MetaData& metaData, const QDateTime& timestamp)
    : m_state(state)
    , m_log(log)
    , m_metaData(metaData)
    , m_timestamp(timestamp)
{
}

bool operator==(const SwapLog::MetaData& left, const SwapLog::MetaData& right)
{
    return left.data == right.data;
}

bool operator==(const SwapLog& left, const SwapLog& right)
{
    return left.GetState() == right.GetState() && left.GetLog() == right.GetLog()
        && left.GetMetaData() == right.GetMetaData() && left.GetTimestamp() == right.GetTimestamp();
}

void to_json(nlohmann::json& json, const SwapLog::MetaData& metaData)
{
    auto pairs = nlohmann::json::array();
    for (const auto& [key, value] : metaData.data)
        pairs.push_back(nlohmann::json::array({ key, value }));
    json = nlohmann::json::object();
    json["data"] = std::move(pairs);
}

void ReadJson(const common::JsonReader& in, SwapLog::MetaData& metaData)
{
    if (!in.IsObject())
        return;
    in.With("data", [&metaData](const common::JsonReader& data) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& pair : common::ExpectArray(data.Value())) {
            common::ExpectArray(pair);
            pairs.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
        }
        metaData.data = std::move(pairs);
    });
}

void from_json(const nlohmann::json& json, SwapLog::MetaData& metaData)
{
    common::ReadLeniently(json, metaData);
}

void to_json(nlohmann::json& json, const SwapLog& entry)
{
    json = nlohmann::json::object();
    json["state"] = static_cast<std::int32_t>(entry.GetState());
    json["log"] = entry.GetLog().toStdString();
    json["meta_data"] = entry.GetMetaData();
    json["timestamp"] = entry.GetTimestamp().toMSecsSinceEpoch();
}

void ReadJson(const common::JsonReader& in, SwapLog& entry)
{
    if (!in.IsObject())
        return;
    in.With("state", [&entry](const common::JsonReader& state) {
        std::int32_t number = 0;
        common::ReadValue(state, number);
        entry.SetState(static_cast<SwapLog::State>(number));
    });
    in.With("log", [&entry](const common::JsonReader& log) { entry.SetLog(log.QText()); });
    in.With("meta_data", [&entry](const common::JsonReader& metaData) {
        SwapLog::MetaData read;
        common::ReadValue(metaData, read);
        entry.SetMetaData(read);
    });
    // In UTC: a local time would look the zone up for every entry read.
    in.With("timestamp", [&entry](const common::JsonReader& timestamp) {
        std::int64_t msecs = 0;
        common::ReadValue(timestamp, msecs);
        entry.SetTimestamp(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
    });
}

void from_json(const nlohmann::json& json, SwapLog& entry)
{
    common::ReadLeniently(json, entry);
}

} // namespace kalvren::peertopeer
