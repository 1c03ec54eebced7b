#include "common/LogFormat.h"

#include <spdlog/fmt/chrono.h>

#include <chrono>
#include <ctime>

namespace kalvren::log {
namespace {

const char* SeverityName(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::critical: return "FATAL";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::info: return "INFO";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::trace: return "VERB";
    default: return "NONE";
    }
}

struct Stamp {
    std::tm local {};
    long milliseconds = 0;
};

Stamp MakeStamp(spdlog::log_clock::time_point time)
{
    Stamp stamp;
    const std::time_t seconds = spdlog::log_clock::to_time_t(time);
    localtime_r(&seconds, &stamp.local);
    stamp.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    return stamp;
}

// A CSV field in double quotes, with inner quotes doubled.
void AppendCsvField(spdlog::memory_buf_t& dest, spdlog::string_view_t text)
{
    dest.push_back('"');
    for (char c : text) {
        if (c == '"')
            dest.push_back('"');
        dest.push_back(c);
    }
    dest.push_back('"');
}

} // namespace

void TextFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest)
{
    const Stamp stamp = MakeStamp(msg.time);
    fmt::format_to(std::back_inserter(dest), "{:%Y-%m-%d %H:%M:%S}.{:03} {:<5} [{}] [{}@{}] ", stamp.local,
        stamp.milliseconds, SeverityName(msg.level), msg.thread_id, msg.source.funcname ? msg.source.funcname : "",
        msg.source.line);
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> TextFormatter::clone() const
{
    return std::make_unique<TextFormatter>();
}

void CsvFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest)
{
    const Stamp stamp = MakeStamp(msg.time);
    fmt::format_to(std::back_inserter(dest), "{:%Y/%m/%d};{:%H:%M:%S}.{:03};{};{};;", stamp.local, stamp.local,
        stamp.milliseconds, SeverityName(msg.level), msg.thread_id);
    const std::string function = msg.source.funcname ? msg.source.funcname : "";
    AppendCsvField(dest, function + "@" + std::to_string(msg.source.line));
    dest.push_back(';');
    AppendCsvField(dest, msg.payload);
    dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> CsvFormatter::clone() const
{
    return std::make_unique<CsvFormatter>();
}

} // namespace kalvren::log
