#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace kalvren::log {

// Appends to one file that it opens at the first record, so a log file exists only once its
// area has written something. The file is created readable and writable by its owner alone.
// A record that would take it past `maxBytes` first moves it aside: "name.log" becomes
// "name.1.log", "name.1.log" becomes "name.2.log" and so on, and the oldest beyond `keptFiles`
// files in all is dropped, so that however much is logged the files stay bounded.
class LazyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::size_t kMaxFileBytes = 10 * 1024 * 1024;
    static constexpr std::size_t kKeptFiles = 5;

    LazyFileSink(std::string path, bool csv, std::size_t maxBytes = kMaxFileBytes, std::size_t keptFiles = kKeptFiles);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    // False when the file cannot be opened: the logger then writes to the console only.
    bool Open();
    void Rotate();

    std::string m_path;
    bool m_csv;
    std::size_t m_maxBytes;
    std::size_t m_keptFiles;
    bool m_opened = false;
    std::size_t m_size = 0;
    spdlog::details::file_helper m_file;
};

} // namespace kalvren::log
