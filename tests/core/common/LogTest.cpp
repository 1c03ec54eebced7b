#include "common/Log.h"

#include "common/LazyFileSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <spdlog/logger.h>

#include <gtest/gtest.h>

#include <regex>

namespace log_test {

using namespace kalvren::log;

QString ReadAll(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void WriteWarning(int instance, const char* text)
{
    KLOG(instance, warning) << text;
}

// Runs first in this program: nothing has been set up yet.
TEST(LogTest, LoggingBeforeSetUpDoesNothing)
{
    EXPECT_FALSE(IsLogging(Swaps, fatal));
    KLOG(Swaps, fatal) << "lost";
    KLOG(42, fatal) << "no such instance";
}

TEST(LogTest, FileAppearsAtFirstRecordOfItsArea)
{
    QTemporaryDir dir;
    InitLoggers(warning, dir.path().toStdString());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    WriteWarning(Common, "order notice");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { "common.log" });
    EXPECT_TRUE(ReadAll(dir.filePath("common.log")).contains("order notice"));

    InitLoggers(warning, dir.path().toStdString());
    WriteWarning(Common, "second run");
    const QString content = ReadAll(dir.filePath("common.log"));
    EXPECT_TRUE(content.contains("order notice")) << "earlier content stays";
    EXPECT_TRUE(content.contains("second run"));
}

TEST(LogTest, EveryInstanceWritesItsOwnFile)
{
    QTemporaryDir dir;
    InitLoggers(warning, dir.path().toStdString());
    for (int instance = 0; instance < kInstanceCount; ++instance)
        WriteWarning(instance, FileName(instance));
    for (int instance = 0; instance < kInstanceCount; ++instance) {
        const QString name = dir.path() + FileName(instance);
        const QString content = ReadAll(name);
        EXPECT_EQ(content.count('\n'), 1) << name.toStdString();
        EXPECT_TRUE(content.contains(FileName(instance))) << name.toStdString();
    }
}

TEST(LogTest, MaximumSeverityFilters)
{
    struct Case {
        std::uint8_t level;
        Severity severity;
        bool written;
    };
    const Case cases[] = {
        { 0, fatal, false },
        { 3, warning, true },
        { 3, error, true },
        { 3, info, false },
        { 4, info, true },
        { 5, verbose, false },
        { 6, verbose, true },
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        InitLoggers(c.level, dir.path().toStdString());
        EXPECT_EQ(IsLogging(Accounts, c.severity), c.written);
        KLOG(Accounts, c.severity) << "record";
        EXPECT_EQ(QFileInfo::exists(dir.filePath("accounts.log")), c.written)
            << int(c.level) << " " << int(c.severity);
    }
}

TEST(LogTest, TextLineCarriesTimeSeverityThreadFunctionAndMessage)
{
    QTemporaryDir dir;
    InitLoggers(warning, dir.path().toStdString());
    WriteWarning(Database, "disk full");
    const std::string line = ReadAll(dir.filePath("database.log")).toStdString();
    // The function is written as the compiler names it: g++ and clang++ spell the pointer
    // differently.
    const std::regex form(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} WARN +\[\d+\] )"
                          R"(\[void log_test::WriteWarning\(int, const char ?\*\)@\d+\] )"
                          R"(disk full\n$)");
    EXPECT_TRUE(std::regex_match(line, form)) << line;
}

TEST(LogTest, CsvFileNameSelectsCsvLines)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("areas.csv").toStdString();
    auto logger = std::make_shared<spdlog::logger>("csv", std::make_shared<LazyFileSink>(path, true));
    logger->flush_on(spdlog::level::trace);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
    logger->log(spdlog::source_loc { "", 7, "void f()" }, spdlog::level::err, "say \"hi\"; bye");
    const QStringList lines = ReadAll(QString::fromStdString(path)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Date;Time;Severity;TID;This;Function;Message");
    const std::regex form(R"(^\d{4}/\d\d/\d\d;\d\d:\d\d:\d\d\.\d{3};ERROR;\d+;;"void f\(\)@7";"say ""hi""; bye"$)");
    EXPECT_TRUE(std::regex_match(lines[1].toStdString(), form)) << lines[1].toStdString();
}

TEST(LogTest, AFloodRotatesAtTenMebibytesKeepingFiveOwnerOnlyFiles)
{
    QTemporaryDir dir;
    // The sink the loggers use, with their limits, but without the console beside it.
    spdlog::logger flooded("flooded", std::make_shared<LazyFileSink>(dir.filePath("accounts.log").toStdString(), false));
    // Sixty records of one mebibyte: six times what the files may hold together.
    const std::string record(1024 * 1024, 'x');
    for (int count = 0; count < 60; ++count)
        flooded.warn(record);
    flooded.warn("the latest");
    flooded.flush();
    // The loggers' own files are owner-only too.
    InitLoggers(warning, dir.path().toStdString());
    WriteWarning(Database, "another area");
    InitLoggers(none, dir.path().toStdString());

    const QStringList expected { "accounts.1.log", "accounts.2.log", "accounts.3.log", "accounts.4.log", "accounts.log",
        "database.log" };
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), expected);
    for (const QString& name : expected) {
        const QFileInfo file(dir.filePath(name));
        EXPECT_LE(file.size(), static_cast<qint64>(LazyFileSink::kMaxFileBytes)) << name.toStdString();
        EXPECT_EQ(file.permissions() & 0x00ff, 0) << name.toStdString() << " is open to group or others";
    }
    EXPECT_GT(QFileInfo(dir.filePath("accounts.1.log")).size(), static_cast<qint64>(LazyFileSink::kMaxFileBytes) - 1100000);
    EXPECT_TRUE(ReadAll(dir.filePath("accounts.log")).contains("the latest"));
}

TEST(LogTest, ARotatedCsvFileStartsWithItsHeaderAndAnOversizedRecordStillLands)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("trace.csv").toStdString();
    auto sink = std::make_shared<LazyFileSink>(path, true, 400, 2);
    spdlog::logger logger("rotation", sink);
    logger.warn(std::string(1000, 'y'));
    logger.warn("small");
    logger.warn("small again");
    logger.flush();

    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), (QStringList { "trace.1.csv", "trace.csv" }));
    const QString rotated = ReadAll(dir.filePath("trace.1.csv"));
    EXPECT_TRUE(rotated.startsWith("Date;Time;")) << rotated.left(40).toStdString();
    EXPECT_TRUE(rotated.contains(QString(1000, 'y')));
    const QString current = ReadAll(dir.filePath("trace.csv"));
    EXPECT_TRUE(current.startsWith("Date;Time;"));
    EXPECT_TRUE(current.contains("small again"));
}

} // namespace log_test
