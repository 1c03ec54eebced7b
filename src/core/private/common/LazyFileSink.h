#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>

namespace kalvren::log {

// Appends to one file that it opens at the first record, so a log file exists only
// once its area has written something. The file is never truncated or rotated.
class LazyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    LazyFileSink(std::string path, bool csv);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    std::string m_path;
    bool m_csv;
    bool m_opened = false;
    spdlog::details::file_helper m_file;
};

} // namespace kalvren::log
