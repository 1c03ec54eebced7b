#include "common/LazyFileSink.h"

#include "common/LogFormat.h"

#include <spdlog/sinks/rotating_file_sink.h>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvren::log {
namespace {

// Logs hold addresses, amounts and peers' messages: no one but the owner reads them. A file
// left by an earlier version with wider rights is narrowed too.
void CreateOwnerOnly(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return;
    ::fchmod(descriptor, S_IRUSR | S_IWUSR);
    ::close(descriptor);
}

std::string RotatedName(const std::string& path, std::size_t index)
{
    return index == 0 ? path : spdlog::sinks::rotating_file_sink_mt::calc_filename(path, index);
}

} // namespace

LazyFileSink::LazyFileSink(std::string path, bool csv, std::size_t maxBytes, std::size_t keptFiles)
    : m_path(std::move(path)), m_csv(csv), m_maxBytes(maxBytes), m_keptFiles(keptFiles < 1 ? 1 : keptFiles)
{
    if (m_csv)
        set_formatter_(std::make_unique<CsvFormatter>());
    else
        set_formatter_(std::make_unique<TextFormatter>());
}

bool LazyFileSink::Open()
{
    CreateOwnerOnly(m_path);
    try {
        m_file.open(m_path, false);
    } catch (const spdlog::spdlog_ex&) {
        return false;
    }
    m_opened = true;
    m_size = m_file.size();
    if (m_csv && m_size == 0) {
        const std::string header = CsvFormatter::kCsvHeader;
        spdlog::memory_buf_t buf;
        buf.append(header.data(), header.data() + header.size());
        m_file.write(buf);
        m_size += header.size();
    }
    return true;
}

void LazyFileSink::Rotate()
{
    m_file.close();
    m_opened = false;
    // The oldest is overwritten by the one before it.
    for (std::size_t index = m_keptFiles - 1; index > 0; --index)
        std::rename(RotatedName(m_path, index - 1).c_str(), RotatedName(m_path, index).c_str());
    if (m_keptFiles == 1)
        std::remove(m_path.c_str());
    Open();
}

void LazyFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    if (!m_opened && !Open())
        return;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // A file holding no record yet takes even a record larger than the limit.
    const std::size_t empty = m_csv ? std::char_traits<char>::length(CsvFormatter::kCsvHeader) : 0;
    if (m_size > empty && m_size + formatted.size() > m_maxBytes) {
        Rotate();
        if (!m_opened)
            return;
    }
    m_file.write(formatted);
    m_size += formatted.size();
}

void LazyFileSink::flush_()
{
    if (m_opened)
        m_file.flush();
}

} // namespace kalvren::log
