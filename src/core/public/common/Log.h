#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include <QString>

// The program's logging: ten loggers, one per area, each appending to its own owner-only file
// in the logs directory (rotated at 10 MiB, five files kept) and all writing to standard output. A record is kept only when its
// logger exists and the configured maximum severity admits it.
//
//     KLOG(kalvren::log::Accounts, kalvren::log::warning) << "fee request failed: " << text;
namespace kalvren::log {

enum Severity : std::uint8_t { none = 0, fatal = 1, error = 2, warning = 3, info = 4, debug = 5, verbose = 6 };

enum Instance : int {
    Swaps = 0,
    Accounts = 1,
    Database = 2,
    ElectrumObserver = 3,
    EthereumObserver = 4,
    OrderServiceClient = 5,
    OrderServiceServer = 6,
    PeerToPeer = 7,
    TorService = 8,
    Common = 9,
};
inline constexpr int kInstanceCount = 10;

// File name of an instance, relative to the logs directory, with its leading "/".
const char* FileName(int instance);

// Sets up the ten loggers at one maximum severity. Without a directory the data
// directory's "logs" folder is created and used; a given directory is used as it is.
// Calling it again replaces the loggers.
void InitLoggers(std::uint8_t maxSeverity, const std::optional<std::string>& directory = std::nullopt);

// Whether a record of this severity on this instance would be written.
bool IsLogging(int instance, Severity severity);

// Writes one record; `function` is the full signature of the writing function.
void Write(int instance, Severity severity, const char* function, int line, const std::string& message);

// Collects one record through operator<< and writes it when destroyed.
class Record {
public:
    Record(int instance, Severity severity, const char* function, int line)
        : m_instance(instance), m_severity(severity), m_function(function), m_line(line)
    {
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() { Write(m_instance, m_severity, m_function, m_line, m_stream.str()); }

    std::ostringstream& Stream() { return m_stream; }

private:
    int m_instance;
    Severity m_severity;
    const char* m_function;
    int m_line;
    std::ostringstream m_stream;
};

} // namespace kalvren::log

// Qt texts go into log records as UTF-8.
inline std::ostream& operator<<(std::ostream& out, const QString& text)
{
    return out << text.toStdString();
}

#define KLOG(instance, severity)                                                   \
    if (!::kalvren::log::IsLogging((instance), (severity))) {                      \
    } else                                                                         \
        ::kalvren::log::Record((instance), (severity), __PRETTY_FUNCTION__, __LINE__).Stream()
