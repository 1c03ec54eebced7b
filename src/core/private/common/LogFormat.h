#pragma once

#include <spdlog/formatter.h>

namespace kalvren::log {

// One line per record: date, time with milliseconds, severity, thread id,
// "[function@line]" and the message.
class TextFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

// Semicolon-separated values with the same fields; the sink writes kCsvHeader first.
class CsvFormatter final : public spdlog::formatter {
public:
    static constexpr const char* kCsvHeader = "Date;Time;Severity;TID;This;Function;Message\n";
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

} // namespace kalvren::log
