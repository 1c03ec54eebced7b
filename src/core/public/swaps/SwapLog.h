#pragma once

#include "common/JsonReaderFwd.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kalvren::peertopeer {

// One entry of a swap's step log: what the swap did or what went wrong, in the user's words.
class SwapLog {
public:
    // The entry's kind; the log table shows it as a coloured flag.
    enum State : std::int32_t {
        Note = 0, // grey: the chain steps' notes
        Plain = 1, // white
        Progress = 2, // green: progress and success
        Problem = 3, // red: failures, refusals and declines
    };

    // Key/value details of an entry, such as ("tx hash", "…"), in order.
    struct MetaData {
        std::vector<std::pair<std::string, std::string>> data;
    };

    // A note with no text or details, made now.
    SwapLog();
    SwapLog(State state, const QString& log, const MetaData& metaData, const QDateTime& timestamp);

    State GetState() const { return m_state; }
    // Already translated, with its arguments filled in.
    const QString& GetLog() const { return m_log; }
    const MetaData& GetMetaData() const { return m_metaData; }
    const QDateTime& GetTimestamp() const { return m_timestamp; }

    void SetState(State state) { m_state = state; }
    void SetLog(const QString& log) { m_log = log; }
    void SetMetaData(const MetaData& metaData) { m_metaData = metaData; }
    void SetTimestamp(const QDateTime& timestamp) { m_timestamp = timestamp; }

private:
    State m_state = Note;
    QString m_log;
    MetaData m_metaData;
    QDateTime m_timestamp;
};

using SwapLogs = std::vector<SwapLog>;

// Equal details: the same pairs in the same order.
bool operator==(const SwapLog::MetaData& left, const SwapLog::MetaData& right);
// Equal state, text, details and time stamp (the same instant).
bool operator==(const SwapLog& left, const SwapLog& right);

// {"data": [[key, value], …]}
void to_json(nlohmann::json& json, const SwapLog::MetaData& metaData);
// A present "data" replaces the pairs; it must be an array of arrays of two strings, else the
// JSON library's type or range error is raised.
void from_json(const nlohmann::json& json, SwapLog::MetaData& metaData);

// {"state": n, "log": text, "meta_data": {...}, "timestamp": milliseconds since the epoch}
void to_json(nlohmann::json& json, const SwapLog& entry);
// Replaces the fields whose keys are present (the details as a whole) and keeps the others; a
// value that is not an object reads nothing. A member of the wrong JSON type raises the JSON
// library's type error.
void from_json(const nlohmann::json& json, SwapLog& entry);
// The readings of the from_json above, leniently or strictly as `in` reads (see common::JsonReader).
void ReadJson(const common::JsonReader& in, SwapLog::MetaData& metaData);
void ReadJson(const common::JsonReader& in, SwapLog& entry);

} // namespace kalvren::peertopeer

Q_DECLARE_METATYPE(kalvren::peertopeer::SwapLog)
Q_DECLARE_METATYPE(std::vector<kalvren::peertopeer::SwapLog>)
