#include "common/Log.h"

#include "common/LazyFileSink.h"
#include "common/LogFormat.h"
#include "common/SysPaths.h"

#include <QDir>

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <array>
#include <memory>

namespace kalvren::log {
namespace {

constexpr std::array<const char*, kInstanceCount> kFileNames = {
    "/swaps.log",
    "/accounts.log",
    "/database.log",
    "/electrumobserver.log",
    "/ethereumobserver.log",
    "/orderserviceclient.log",
    "/orderserviceserver.log",
    "/peertopeer.log",
    "/torservice.log",
    "/common.log",
};

// Replaced as a whole by InitLoggers; read without a lock by every writer.
std::array<std::shared_ptr<spdlog::logger>, kInstanceCount> g_loggers;

spdlog::level::level_enum ToSpdlogLevel(std::uint8_t severity)
{
    switch (severity) {
    case none: return spdlog::level::off;
    case fatal: return spdlog::level::critical;
    case error: return spdlog::level::err;
    case warning: return spdlog::level::warn;
    case info: return spdlog::level::info;
    case debug: return spdlog::level::debug;
    default: return spdlog::level::trace;
    }
}

std::shared_ptr<spdlog::logger> LoggerOf(int instance)
{
    if (instance < 0 || instance >= kInstanceCount)
        return nullptr;
    return std::atomic_load(&g_loggers[static_cast<std::size_t>(instance)]);
}

bool EndsWithCsv(const std::string& path)
{
    const auto dot = path.rfind('.');
    return dot != std::string::npos && path.compare(dot, std::string::npos, ".csv") == 0;
}

} // namespace

const char* FileName(int instance)
{
    return instance >= 0 && instance < kInstanceCount ? kFileNames[static_cast<std::size_t>(instance)] : "";
}

void InitLoggers(std::uint8_t maxSeverity, const std::optional<std::string>& directory)
{
    QString dir;
    if (directory) {
        dir = QString::fromStdString(*directory);
    } else {
        syspaths::CreateKalvrenLogsPath();
        dir = syspaths::GetKalvrenLogsPath();
    }

    auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    console->set_formatter(std::make_unique<TextFormatter>());

    const auto level = ToSpdlogLevel(maxSeverity);
    for (int instance = 0; instance < kInstanceCount; ++instance) {
        const std::string path = QDir::fromNativeSeparators(dir + FileName(instance)).toStdString();
        auto file = std::make_shared<LazyFileSink>(path, EndsWithCsv(path));
        auto logger = std::make_shared<spdlog::logger>(
            std::string("kalvren") + std::to_string(instance), spdlog::sinks_init_list { file, console });
        logger->set_level(level);
        logger->flush_on(spdlog::level::trace);
        std::atomic_store(&g_loggers[static_cast<std::size_t>(instance)], std::move(logger));
    }
}

bool IsLogging(int instance, Severity severity)
{
    if (severity == none)
        return false;
    const auto logger = LoggerOf(instance);
    return logger && logger->should_log(ToSpdlogLevel(severity));
}

void Write(int instance, Severity severity, const char* function, int line, const std::string& message)
{
    const auto logger = LoggerOf(instance);
    if (!logger || severity == none)
        return;
    logger->log(spdlog::source_loc { "", line, function }, ToSpdlogLevel(severity), "{}", message);
}

} // namespace kalvren::log
