/*
 * Checks what TorService does without a running Tor: taking both ports from a configuration,
 * refusing a bad or missing one, and being found through its proxy interface. A test writes a
 * configuration into a temporary folder, hands its path to the service and calls InitProxy or
 * Start; a refusal shows as one ProxyFailed, counted by a spy attached beforehand. No event loop
 * runs here, so the results must be there when the call returns.
 */
#include "peertopeer/TorService.h"

#include "support/TestFiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tor_service_test {

using kalvren::core::api::IService;
using kalvren::peertopeer::TorService;

struct TorrcCase {
    const char* name;
    const char* torrc;
    // 0 when the configuration is refused.
    std::uint16_t socksPort;
    std::uint16_t hiddenServicePort;
};

TEST(TorServiceTest, TheConfigurationGivesBothPortsOrRefusesToStart)
{
    // In the commented case only 19050 and 18080 remain once the lines starting with # and the
    // trailing remarks are dropped. 70000 has to be refused and not cut to 16 bits, which would
    // give 4464.
    const TorrcCase cases[] = {
        { "plain", "SocksPort 9050\nHiddenServicePort 8080\nHiddenServiceDir hs\n", 9050, 8080 },
        { "commented defaults are no settings",
            "## SocksPort 9050 # Default: Bind to localhost:9050 for local connections.\n#SocksPort 9100\n"
            "SocksPort 19050 # the one\n#HiddenServicePort 80 127.0.0.1:80\nHiddenServicePort 18080\n"
            "HiddenServiceDir /var/lib/tor/hs # absolute\n",
            19050, 18080 },
        { "keywords in any case, the last line wins",
            "socksport 1\nSOCKSPORT 2\nhiddenserviceport 3\nhiddenservicedir hs\n", 2, 3 },
        { "an address with the port", "SocksPort 127.0.0.1:9050\nHiddenServicePort 8080\nHiddenServiceDir hs\n", 0, 0 },
        { "a port above 16 bits", "SocksPort 70000\nHiddenServicePort 8080\nHiddenServiceDir hs\n", 0, 0 },
        { "port zero", "SocksPort 0\nHiddenServicePort 8080\nHiddenServiceDir hs\n", 0, 0 },
        { "a keyword inside another word", "NoSocksPort 9050\nHiddenServicePort 8080\nHiddenServiceDir hs\n", 0, 0 },
        { "no hidden-service folder", "SocksPort 9050\nHiddenServicePort 8080\n", 0, 0 },
        { "empty", "", 0, 0 },
    };
    for (const TorrcCase& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(kalvren::test::WriteFile(dir.filePath("torrc"), c.torrc));
        // The program does not exist, yet good configurations must be accepted, so InitProxy may
        // judge the configuration alone.
        TorService service({ dir.filePath("no-such-program"), dir.filePath("torrc") });
        QSignalSpy failed(service.ProxySignals(), &kalvren::core::api::IProxyProviderSignals::ProxyFailed);

        // Port 0 is itself refused, so it can mark the refused rows without clashing with a real
        // result.
        const bool accepted = c.socksPort != 0;
        EXPECT_EQ(service.InitProxy(), accepted) << c.name;
        EXPECT_EQ(failed.count(), accepted ? 0 : 1) << c.name;
        if (accepted) {
            EXPECT_EQ(service.SocksPort(), c.socksPort) << c.name;
            EXPECT_EQ(service.HiddenServicePort(), c.hiddenServicePort) << c.name;
        }
    }
}

TEST(TorServiceTest, AMissingConfigurationFailsTheStartWithoutStartingAProcess)
{
    QTemporaryDir dir;
    // The shell exists and could be started, so a process id of 0 shows that the missing
    // configuration prevented it.
    TorService service({ QStringLiteral("/bin/sh"), dir.filePath("torrc") });
    QSignalSpy failed(service.ProxySignals(), &kalvren::core::api::IProxyProviderSignals::ProxyFailed);
    // Stopping a service that never ran must report nothing: the single ProxyFailed expected below
    // belongs to Start.
    service.Stop();
    service.Start();
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(service.ProcessId(), 0);
    EXPECT_EQ(service.GetServiceState(), IService::ServiceState::Stopped);
    EXPECT_EQ(service.GetNetworkProxy(), QNetworkProxy());
    EXPECT_TRUE(service.GetPublicHostName().isEmpty());
}

TEST(TorServiceTest, ACastByTheInterfaceIdFindsTheProxyProvider)
{
    TorService service({});
    // Going through a plain QObject pointer makes the cast depend on the interface declared to
    // Qt's meta-object system; without that declaration it gives null.
    QObject* object = &service;
    EXPECT_EQ(qobject_cast<kalvren::core::api::IProxyProvider*>(object),
        static_cast<kalvren::core::api::IProxyProvider*>(&service));
    EXPECT_EQ(service.ServiceName(), "Tor");
    EXPECT_EQ(service.CreateInfoMessage("x"), "Tor service: x");
}

} // namespace tor_service_test
