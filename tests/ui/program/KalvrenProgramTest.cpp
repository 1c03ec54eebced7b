#include "support/BuildPaths.h"
#include "support/EventLoop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <signal.h>
#include <sys/types.h>

// The `kalvren` program itself, started as child processes on data folders of the test's own.
namespace kalvren_program_test {

using namespace std::chrono_literals;
using kalvren::test::SpinUntil;

// One data folder: its home for XDG_DATA_HOME and the program's folder inside it, configured
// with no server to reach.
// The test programs' leak suppressions (tests/support/TestMain.cpp).
extern "C" const char* __lsan_default_suppressions();

class DataHome {
public:
    DataHome()
    {
        QDir().mkpath(Folder());
        QFile config(QDir(Folder()).filePath("config.json"));
        if (config.open(QIODevice::WriteOnly))
            config.write(R"({"common": {"net-type": "testnet"}, "testnet": {"database-name": "program-test.db"}})");
    }
    QString Folder() const { return m_home.filePath("Travoske/Ridad"); }
    QString LockFile() const { return QDir(Folder()).filePath("travoskes-waps.lock"); }

    // A copy of the program on this folder, started headless.
    std::unique_ptr<QProcess> Start() const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", m_home.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // The leaks the test programs' own checker passes over (Qt's offscreen screens, kept until
        // the process ends) are the program's too, in the sanitizer build; and so is the record Qt
        // keeps of a thread that is still ending when a copy stopped during its start exits.
        const QString suppressions = m_home.filePath("leak-suppressions.txt");
        QFile file(suppressions);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(__lsan_default_suppressions());
            file.write("leak:QThread::QThread\n");
        }
        const QString leakOptions = environment.value("LSAN_OPTIONS");
        environment.insert("LSAN_OPTIONS", (leakOptions.isEmpty() ? QString() : leakOptions + ":") + "suppressions=" + suppressions);
        process->setProcessEnvironment(environment);
        process->start(kalvren::test::BuildPath("src/ui/program/kalvren"), QStringList());
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

private:
    QTemporaryDir m_home;
};

bool Running(const QProcess& process)
{
    return process.state() == QProcess::Running;
}

// Kills the copy by its own process id and waits for its end.
void Kill(QProcess& process)
{
    process.kill();
    process.waitForFinished(10000);
}

TEST(KalvrenProgramTest, OneCopyPerDataFolderAndAnotherFolderRunsBesideIt)
{
    const DataHome home;
    const std::unique_ptr<QProcess> first = home.Start();
    ASSERT_TRUE(SpinUntil([&] { return QFile::exists(home.LockFile()) || !Running(*first); }, 30s));
    ASSERT_TRUE(Running(*first)) << first->readAllStandardError().toStdString();

    const std::unique_ptr<QProcess> second = home.Start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    const QString refusal = QString::fromUtf8(second->readAllStandardError());
    EXPECT_TRUE(refusal.contains("Another copy of the program is running on this data folder")) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(home.LockFile())) << refusal.toStdString();
    kalvren::test::Spin(500ms);
    EXPECT_TRUE(Running(*first)) << "the first copy keeps running";

    const DataHome other;
    const std::unique_ptr<QProcess> beside = other.Start();
    ASSERT_TRUE(SpinUntil([&] { return QFile::exists(other.LockFile()) || !Running(*beside); }, 30s));
    kalvren::test::Spin(500ms);
    EXPECT_TRUE(Running(*beside)) << beside->readAllStandardError().toStdString();
    Kill(*beside);

    // A copy that ended without letting go of its lock does not keep the folder closed.
    Kill(*first);
    ASSERT_TRUE(QFile::exists(home.LockFile()));
    const std::unique_ptr<QProcess> after = home.Start();
    kalvren::test::Spin(1500ms);
    EXPECT_TRUE(Running(*after)) << after->readAllStandardError().toStdString();
    Kill(*after);
}

// A stop signal ends the program as its close does, here before any wallet is open: exit
// status 0, and the data folder's lock let go, which a killed copy leaves behind.
TEST(KalvrenProgramTest, EachStopSignalEndsItWithStatusZeroAndItsLockLetGo)
{
    const struct {
        const char* name;
        int number;
    } stops[] = { { "SIGTERM", SIGTERM }, { "SIGINT", SIGINT }, { "SIGHUP", SIGHUP } };
    for (const auto& signal : stops) {
        SCOPED_TRACE(signal.name);
        const DataHome home;
        const std::unique_ptr<QProcess> copy = home.Start();
        ASSERT_TRUE(SpinUntil([&] { return QFile::exists(home.LockFile()) || !Running(*copy); }, 30s));
        ASSERT_TRUE(Running(*copy)) << copy->readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(copy->processId()), signal.number);
        ASSERT_TRUE(copy->waitForFinished(30000));
        EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(copy->exitCode(), 0) << copy->readAllStandardError().toStdString();
        EXPECT_FALSE(QFile::exists(home.LockFile()));
    }
}

} // namespace kalvren_program_test
