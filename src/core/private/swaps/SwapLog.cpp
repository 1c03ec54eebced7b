#include "swaps/SwapLog.h"

#include "common/Clock.h"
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

void from_json(const nlohmann::json& json, SwapLog::MetaData& metaData)
{
    if (!json.is_object())
        return;
    const auto data = json.find("data");
    if (data == json.end())
        return;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& pair : common::ExpectArray(*data)) {
        common::ExpectArray(pair);
        pairs.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    metaData.data = std::move(pairs);
}

void to_json(nlohmann::json& json, const SwapLog& entry)
{
    json = nlohmann::json::object();
    json["state"] = static_cast<std::int32_t>(entry.GetState());
    json["log"] = entry.GetLog().toStdString();
    json["meta_data"] = entry.GetMetaData();
    json["timestamp"] = entry.GetTimestamp().toMSecsSinceEpoch();
}

void from_json(const nlohmann::json& json, SwapLog& entry)
{
    if (!json.is_object())
        return;
    if (const auto state = json.find("state"); state != json.end())
        entry.SetState(static_cast<SwapLog::State>(static_cast<std::int32_t>(common::ReadInt64(*state))));
    if (const auto log = json.find("log"); log != json.end())
        entry.SetLog(QString::fromStdString(log->get<std::string>()));
    if (const auto metaData = json.find("meta_data"); metaData != json.end())
        entry.SetMetaData(common::ReadFresh<SwapLog::MetaData>(*metaData));
    // In UTC: a local time would look the zone up for every entry read.
    if (const auto timestamp = json.find("timestamp"); timestamp != json.end())
        entry.SetTimestamp(QDateTime::fromMSecsSinceEpoch(common::ReadInt64(*timestamp), Qt::UTC));
}

} // namespace kalvren::peertopeer
