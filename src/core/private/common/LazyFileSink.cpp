#include "common/LazyFileSink.h"

#include "common/LogFormat.h"

namespace kalvren::log {

LazyFileSink::LazyFileSink(std::string path, bool csv) : m_path(std::move(path)), m_csv(csv)
{
    if (m_csv)
        set_formatter_(std::make_unique<CsvFormatter>());
    else
        set_formatter_(std::make_unique<TextFormatter>());
}

void LazyFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    if (!m_opened) {
        // A file that cannot be opened leaves this logger writing to the console only.
        try {
            m_file.open(m_path, false);
        } catch (const spdlog::spdlog_ex&) {
            return;
        }
        m_opened = true;
        if (m_csv && m_file.size() == 0) {
            const std::string header = CsvFormatter::kCsvHeader;
            spdlog::memory_buf_t buf;
            buf.append(header.data(), header.data() + header.size());
            m_file.write(buf);
        }
    }
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    m_file.write(formatted);
}

void LazyFileSink::flush_()
{
    if (m_opened)
        m_file.flush();
}

} // namespace kalvren::log
