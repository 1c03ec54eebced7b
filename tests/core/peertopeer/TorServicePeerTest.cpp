/*
 * Drives a TorService through starts, failures, restarts and stops, mostly against shell scripts
 * that print Tor's boot lines and once against the installed tor with its network off. TorStandIn
 * prepares the script, the configuration and the host name file, and its Settings go to the
 * service. Announcements turns the service's signals into one ordered list and has to be attached
 * before Start, or the first events are lost. The tests then run the event loop until a count or a
 * state is reached and use process ids to see what is still running.
 */
#include "peertopeer/TorService.h"

#include "support/EventLoop.h"
#include "support/LoopbackPorts.h"
#include "support/PrivateTorNetwork.h"
#include "support/ProcessAlive.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tor_service_peer_test {

using namespace std::chrono_literals;
using kalvren::core::api::IProxyProviderSignals;
using kalvren::core::api::IService;
using kalvren::peertopeer::TorService;
using kalvren::peertopeer::TorSettings;
using kalvren::test::ProcessAlive;
using kalvren::test::SpinUntil;

const QString kOnion = QStringLiteral("p2pstandinp2pstandinp2pstandinp2pstandinp2pstandinp2pst.onion");

// Tor's two markers, as the stand-ins print them.
const char kReady[] = "echo 'Mar 01 12:00:00.000 [notice] Bootstrapped 100% (done): Done'\n";
// Each marker is a complete shell command with its line end, so a test can append what the script
// does next.
const char kStuck[] = "echo 'Mar 01 12:00:00.000 [warn] Problem bootstrapping. Stuck at 5% (conn): Connecting to a relay.'\n";

// A folder with a configuration and a stand-in for the tor program: a shell script that plays
// `part` (it ends in `exec` for as long as it should stay, so that its process id is the one
// that runs).
class TorStandIn {
public:
    // Without a host name the hs folder exists but stays empty, which lets a test reach the boot
    // marker and still fail to become ready.
    explicit TorStandIn(const std::string& part, bool withHostName = true)
    {
        const auto ports = kalvren::test::FreeLoopbackPorts(2);
        socksPort = ports[0];
        kalvren::test::WriteFile(m_dir.filePath("torrc"),
            QStringLiteral("SocksPort %1\nHiddenServicePort %2\nHiddenServiceDir hs\n").arg(socksPort).arg(ports[1]).toUtf8());
        // The script creates nothing itself, so the hidden service's folder is made here. The host
        // name file ends in a newline, as the real tor's does, and the service has to strip it for
        // its public host name to equal kOnion.
        QDir(m_dir.path()).mkdir("hs");
        if (withHostName)
            kalvren::test::WriteFile(m_dir.filePath("hs/hostname"), (kOnion + "\n").toUtf8());
        const QString script = m_dir.filePath("tor");
        // The script ignores the arguments it is started with, so the configuration is read by the
        // service alone.
        kalvren::test::WriteFile(script, QByteArray("#!/bin/sh\n") + part.c_str());
        // Without the execute permission every case would end as a failed start, whatever its
        // script says.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    TorSettings Settings() const { return { m_dir.filePath("tor"), m_dir.filePath("torrc") }; }

    std::uint16_t socksPort = 0;

private:
    QTemporaryDir m_dir;
};

// What a Tor service announced, in order, and the process ids it ran.
struct Announcements {
    explicit Announcements(TorService& service)
    {
        QObject::connect(&service, &TorService::ServiceNotification, &service,
            [this](auto, const QString& text) { events.push_back(text.toStdString()); });
        // The process id is taken while the running state is being announced, because a
        // short-lived process may be gone by the time a test asks for it.
        QObject::connect(&service, &TorService::ServiceStateChanged, &service, [this, &service](IService::ServiceState state) {
            events.push_back(state == IService::ServiceState::Running ? "running" : "stopped");
            if (state == IService::ServiceState::Running)
                processIds.push_back(service.ProcessId());
        });
        QObject::connect(service.ProxySignals(), &IProxyProviderSignals::ProxyReady, &service, [this] { events.push_back("ProxyReady"); });
        QObject::connect(service.ProxySignals(), &IProxyProviderSignals::ProxyFailed, &service, [this] { events.push_back("ProxyFailed"); });
    }
    int Count(const std::string& event) const { return static_cast<int>(std::count(events.begin(), events.end(), event)); }

    // Notices, state changes and proxy signals share one list, so a test can check their order
    // across the different signals.
    std::vector<std::string> events;
    std::vector<qint64> processIds;
};

// The script cuts the marker inside the word "done" and sleeps 0.3 seconds before the rest, so the
// halves arrive in separate reads. A service that searched each read by itself would find the
// marker in neither.
TEST(TorServicePeerTest, AReadyMarkerSplitOverTwoReadsOffersTheSocksListenerAndTheOnionAddress)
{
    // Output after readiness is normal and must not wake the start-up watchdog.
    TorStandIn tor(std::string("echo 'Bootstrapped 0% (starting): Starting'\nprintf 'Bootstrapped 100%% (do'\nsleep 0.3\n")
        + "echo 'ne): Done'\nsleep 1\necho 'Heartbeat: all is well'\nexec sleep 60\n");
    TorService service(tor.Settings());
    Announcements seen(service);
    service.Start();

    ASSERT_TRUE(SpinUntil([&] { return seen.Count("ProxyReady") == 1; }, 10s));
    // The full list fixes the order: the onion address is announced before ProxyReady, so whoever
    // reacts to ProxyReady can already ask for it.
    EXPECT_EQ(seen.events, (std::vector<std::string> { "Tor service: Tor process started", "running", "Tor service: Tor connected",
                               "Tor service: your onion address is: " + kOnion.toStdString(), "ProxyReady" }));
    const QNetworkProxy proxy = service.GetNetworkProxy();
    EXPECT_EQ(proxy.type(), QNetworkProxy::Socks5Proxy);
    EXPECT_EQ(proxy.hostName(), "127.0.0.1");
    EXPECT_EQ(proxy.port(), tor.socksPort);
    // Onion names do not resolve through ordinary DNS, so the proxy has to be the one that looks
    // host names up.
    EXPECT_TRUE(proxy.capabilities() & QNetworkProxy::HostNameLookupCapability);
    EXPECT_EQ(service.GetPublicHostName(), kOnion);

    // The heartbeat comes about 1.3 seconds after the start and readiness at about 0.3. A watchdog
    // wrongly set going by the heartbeat would fire at the timeout plus 1.3 seconds, inside this
    // wait, which lasts until the timeout plus 2.3.
    kalvren::test::Spin(std::chrono::milliseconds(TorService::kBootTimeoutMs + 2000));
    EXPECT_EQ(seen.Count("ProxyFailed"), 0);

    service.Stop();
    ASSERT_TRUE(SpinUntil([&] { return service.GetServiceState() == IService::ServiceState::Stopped; }, 5s));
    EXPECT_FALSE(ProcessAlive(seen.processIds.at(0)));
    EXPECT_EQ(service.GetPublicHostName(), kOnion) << "the last ready values stay";
}

TEST(TorServicePeerTest, EveryFailedStartUpEndsWithOneProxyFailedAndNoTorLeft)
{
    // The notice is the text that must appear exactly once for the case. An empty part stands for
    // a program that does not exist.
    struct Case {
        const char* name;
        std::string part;
        bool withHostName;
        const char* notice;
    };
    // The case without a host name still announces "Tor connected": the boot marker is met, and
    // the missing file fails the start afterwards.
    const Case cases[] = {
        { "stuck", std::string(kStuck) + "exec sleep 60\n", true,
            "Tor service: Tor process is stuck at boot. The process will end and the service will be stopped!" },
        { "no host name", std::string(kReady) + "exec sleep 60\n", false, "Tor service: Tor connected" },
        { "ends before it is ready", "echo '[err] Reading config failed'\nexit 1\n", true,
            "Tor service: Tor process stopped - NormalExit" },
        { "cannot be started", "", true, "Tor service: Tor process error - FailedToStart" },
    };
    for (const Case& c : cases) {
        TorStandIn tor(c.part, c.withHostName);
        TorSettings settings = tor.Settings();
        // The altered path names no file, so the process fails to start instead of starting and
        // ending.
        if (c.part.empty())
            settings.program += ".missing";
        TorService service(settings);
        Announcements seen(service);
        service.Start();

        ASSERT_TRUE(SpinUntil([&] { return seen.Count("ProxyFailed") == 1; }, 5s)) << c.name;
        EXPECT_EQ(seen.Count(c.notice), 1) << c.name;
        ASSERT_TRUE(SpinUntil([&] { return service.GetServiceState() == IService::ServiceState::Stopped; }, 5s)) << c.name;
        // When no running state was announced the list is empty and there is nothing to check.
        for (qint64 pid : seen.processIds)
            EXPECT_FALSE(ProcessAlive(pid)) << c.name;
        // One failure can be noticed in several ways, such as a marker in the output and then the
        // end of the process. The extra half second gives a second report time to show up.
        kalvren::test::Spin(500ms);
        EXPECT_EQ(seen.Count("ProxyFailed"), 1) << c.name;
        EXPECT_EQ(seen.Count("ProxyReady"), 0) << c.name;
    }
}

TEST(TorServicePeerTest, ASilentTorGetsProxyFailedFromTheWatchdogAndKeepsRunning)
{
    TorStandIn tor("exec sleep 60\n");
    TorService service(tor.Settings());
    Announcements seen(service);
    service.Start();

    // The failure is pinned from both sides: none until two seconds before the timeout, then one
    // within five seconds, so at the latest about three seconds after it.
    kalvren::test::Spin(std::chrono::milliseconds(TorService::kBootTimeoutMs - 2000));
    EXPECT_EQ(seen.Count("ProxyFailed"), 0);
    ASSERT_TRUE(SpinUntil([&] { return seen.Count("ProxyFailed") == 1; }, 5s));
    // Silence is only reported, unlike the stuck marker, after which the service ends the process.
    EXPECT_EQ(service.GetServiceState(), IService::ServiceState::Running);
    EXPECT_TRUE(ProcessAlive(service.ProcessId()));
}

TEST(TorServicePeerTest, ARestartEndsTheOldTorFirstAndItsEndChangesNothing)
{
    TorStandIn tor(std::string(kReady) + "exec sleep 60\n");
    TorService service(tor.Settings());
    Announcements seen(service);
    service.Start();
    ASSERT_TRUE(SpinUntil([&] { return seen.Count("ProxyReady") == 1; }, 5s));
    // Saved now, because after the restart ProcessId gives the new process.
    const qint64 first = service.ProcessId();

    service.Restart();
    // Checked without running the event loop in between, so the old process has to be gone when
    // Restart returns. Two real Tors on one configuration would compete for the same port and data
    // folder.
    EXPECT_FALSE(ProcessAlive(first));
    ASSERT_TRUE(SpinUntil([&] { return seen.Count("ProxyReady") == 2; }, 5s));
    EXPECT_NE(service.ProcessId(), first);
    EXPECT_TRUE(ProcessAlive(service.ProcessId()));
    // Leaves time for a late signal about the old process, which must not turn the new one's state
    // to stopped.
    kalvren::test::Spin(500ms);
    EXPECT_EQ(seen.Count("stopped"), 0) << "the old process's end is not the service's";
    EXPECT_EQ(service.GetServiceState(), IService::ServiceState::Running);
}

// The script reports readiness, lives another half second and exits with 0, so even a clean exit
// counts as an unexpected end when nobody called Stop.
TEST(TorServicePeerTest, ATorThatEndsOnItsOwnAfterReadinessIsStartedAgain)
{
    TorStandIn tor(std::string(kReady) + "sleep 0.5\nexit 0\n");
    TorService service(tor.Settings());
    Announcements seen(service);
    service.Start();
    ASSERT_TRUE(SpinUntil([&] { return seen.Count("stopped") == 1; }, 5s));
    // The second ProxyReady can come only after the restart delay, so the limit is that delay plus
    // five seconds for the new start.
    ASSERT_TRUE(SpinUntil([&] { return seen.Count("ProxyReady") == 2; }, std::chrono::milliseconds(TorService::kRestartDelayMs + 5000)));
    EXPECT_EQ(seen.Count("ProxyFailed"), 0);
    service.Stop();
}

TEST(TorServicePeerTest, StoppingEndsOnlyTheServicesOwnTor)
{
    TorStandIn tor(std::string(kReady) + "exec sleep 60\n");
    QProcess other;
    // Same program and same arguments as the service's own process, so a stop that searched by
    // name or command line would hit this one too.
    other.start(tor.Settings().program, { "-f", tor.Settings().torrc });
    ASSERT_TRUE(other.waitForStarted());

    TorService service(tor.Settings());
    Announcements seen(service);
    service.Start();
    ASSERT_TRUE(SpinUntil([&] { return seen.Count("ProxyReady") == 1; }, 5s));
    service.Stop();
    ASSERT_TRUE(SpinUntil([&] { return !ProcessAlive(seen.processIds.at(0)); }, 5s));
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
}

// A configuration for the real tor with the network off and a throwaway data folder.
QString OfflineTorrc(const QTemporaryDir& dir, std::uint16_t socksPort, std::uint16_t hiddenServicePort)
{
    const QString torrc = dir.filePath("torrc");
    // With DisableNetwork tor contacts no relay and never finishes booting, yet it still creates
    // the hidden service's keys and host name, which is what the test needs.
    kalvren::test::WriteFile(torrc,
        QStringLiteral("DisableNetwork 1\nSocksPort %1\nDataDirectory data\nHiddenServiceDir hs\nHiddenServicePort %2\n"
                       "Log notice stdout\n")
            .arg(socksPort)
            .arg(hiddenServicePort)
            .toUtf8());
    return torrc;
}

TEST(TorServicePeerTest, TheRealTorOfflineWritesItsHostNameAndOnlyItsOwnProcessIsStopped)
{
    const QString program = kalvren::test::InstalledTorProgram();
    ASSERT_FALSE(program.isEmpty()) << "tor is not installed";
    const auto ports = kalvren::test::FreeLoopbackPorts(4);

    // Another tor of the same program, with its own folder.
    QTemporaryDir otherDir;
    QProcess other;
    // The data and hs folders in the configuration are relative, so the working directory decides
    // where this tor writes.
    other.setWorkingDirectory(otherDir.path());
    other.start(program, { "-f", OfflineTorrc(otherDir, ports[2], ports[3]) });
    ASSERT_TRUE(other.waitForStarted());

    QTemporaryDir dir;
    TorService service({ program, OfflineTorrc(dir, ports[0], ports[1]) });
    Announcements seen(service);
    service.Start();
    // Waits for the running state and not for ProxyReady, which cannot come while the network is
    // off.
    ASSERT_TRUE(SpinUntil([&] { return service.GetServiceState() == IService::ServiceState::Running; }, 10s));
    EXPECT_EQ(service.SocksPort(), ports[0]);
    EXPECT_EQ(service.HiddenServicePort(), ports[1]);

    const QString hostName = dir.filePath("hs/hostname");
    ASSERT_TRUE(SpinUntil([&] { return QFile::exists(hostName); }, 10s));
    // A version 3 onion name is 56 base32 characters, hence the letters a to z and the digits 2 to
    // 7.
    EXPECT_TRUE(QRegularExpression("^[a-z2-7]{56}\\.onion\n$").match(kalvren::test::ReadFile(hostName)).hasMatch());

    const qint64 own = service.ProcessId();
    service.Stop();
    // The process is reaped before the event loop hears of its end.
    ASSERT_TRUE(SpinUntil([&] { return service.GetServiceState() == IService::ServiceState::Stopped; }, 10s));
    EXPECT_FALSE(ProcessAlive(own));
    EXPECT_EQ(other.state(), QProcess::Running);
    other.terminate();
    other.waitForFinished();
}

} // namespace tor_service_peer_test
