#include "wallet/ConnectionNotices.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QUrl>

#include <array>
#include <string>
#include <utility>

namespace connection_notices_test {

using kalvren::core::api::NotificationType;
using kalvren::wallet::ConnectionNotices;

// What each service reports, in the user's words; reports that are no failure tell nothing.
TEST(ConnectionNoticesTest, FailureReportsBecomeTheUsersWords)
{
    const struct {
        NotificationType type;
        const char* report;
        const char* reason;
    } cases[] = {
        { NotificationType::Error, "ElectrumObserver service: socket error - HostNotFoundError", "host not found" },
        { NotificationType::Error, "OrderServiceClient service: socket error - ConnectionRefusedError",
            "connection refused" },
        { NotificationType::Error, "ElectrumObserver service: socket error - SslHandshakeFailedError",
            "ssl handshake failed" },
        { NotificationType::Warning, "ElectrumObserver service: disconnected", "disconnected" },
        { NotificationType::Warning, "OrderServiceClient service: disconnected from Order server", "disconnected" },
        { NotificationType::Warning, "EthereumObserver service: web3 unconnected", "no answer" },
        { NotificationType::Warning, "EthereumObserver service: etherscan unconnected", "no answer" },
        { NotificationType::Error, "EthereumObserver service: The host name did not match", "The host name did not match" },
        // An attempt, or good news, is no failure.
        { NotificationType::Warning, "ElectrumObserver service: reconnect", "" },
        { NotificationType::Success, "ElectrumObserver service: connected", "" },
        { NotificationType::Success, "OrderServiceClient service: connected to Order server", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        EXPECT_EQ(ConnectionNotices::FailureReason(c.type, QString::fromUtf8(c.report)), QString::fromUtf8(c.reason));
    }
}

// A service of the wallet's kind whose reports the test makes, as the clients make them.
class ReportingService : public kalvren::core::api::INetworkService {
public:
    explicit ReportingService(QString name = QStringLiteral("EthereumObserver")) : m_name(std::move(name)) { }

    QString ServiceName() const override { return m_name; }
    kalvren::log::Instance LogInstance() const override { return kalvren::log::Common; }
    void Start() override { }
    void Stop() override { }
    void Restart() override { }
    void Connect() override { }
    void Disconnect() override { }
    void Reconnect() override { }

    void Report(NotificationType type, const char* what)
    {
        emit ConnectionNotification(type, m_name + QStringLiteral(" service: ") + QString::fromUtf8(what));
    }

private:
    const QString m_name;
};

// A host that is not found, a refused connection and a time-out read the same on every server,
// as each client reports them, with the server's host and port written the same way whether its
// address names the port or leaves it to the scheme.
TEST(ConnectionNoticesTest, TheSameFailureReadsTheSameOnEveryServer)
{
    const struct {
        const char* service;
        // The prefix of a part's reports; empty for the service itself.
        const char* part;
        const char* server;
        const char* url;
        const char* shown;
        // As the client reports a host not found, a refusal and a time-out.
        std::array<const char*, 3> reports;
    } servers[] = {
        { "ElectrumObserver", "", "Bitcoin server", "ssl://electrum.example:50002", "electrum.example:50002",
            { "socket error - HostNotFoundError", "socket error - ConnectionRefusedError",
                "socket error - SocketTimeoutError" } },
        { "EthereumObserver", "", "Ethereum node", "https://node.example", "node.example:443",
            { "web3 unconnected - HostNotFoundError", "web3 unconnected - ConnectionRefusedError",
                "web3 unconnected - OperationCanceledError" } },
        { "EthereumObserver", "etherscan ", "Block explorer", "https://api.explorer.example/api",
            "api.explorer.example:443",
            { "etherscan unconnected - HostNotFoundError", "etherscan unconnected - ConnectionRefusedError",
                "etherscan unconnected - OperationCanceledError" } },
        { "OrderServiceClient", "", "Order-book server", "wss://orders.example", "orders.example:443",
            { "socket error - HostNotFoundError", "socket error - ConnectionRefusedError",
                "socket error - SocketTimeoutError" } },
    };
    const std::array<const char*, 3> words { "host not found", "connection refused", "no answer" };
    for (const auto& s : servers) {
        for (std::size_t failure = 0; failure < words.size(); ++failure) {
            SCOPED_TRACE(std::string(s.server) + ": " + s.reports[failure]);
            ReportingService service(QString::fromUtf8(s.service));
            ConnectionNotices notices;
            const QString address = kalvren::wallet::HostAndPort(QUrl(QString::fromUtf8(s.url)));
            if (*s.part)
                notices.WatchPart(&service, QString::fromUtf8(s.part), QString::fromUtf8(s.server), address);
            else
                notices.Watch(&service, QString::fromUtf8(s.server), address);
            QStringList told;
            QObject::connect(&notices, &ConnectionNotices::Notification,
                [&](NotificationType, const QString& text) { told << text; });
            service.Report(NotificationType::Error, s.reports[failure]);
            EXPECT_EQ(told, QStringList { QStringLiteral("%1 %2: %3").arg(s.server, s.shown, words[failure]) });
        }
    }
}

// A slow answer is told once as the wallet waiting; two minutes of failed attempts are told once
// as they begin and once as they end, with their length and count; the explorer behind the same
// service has outages of its own.
TEST(ConnectionNoticesTest, EachOutageIsToldOnceAsItBeginsAndOnceAsItEnds)
{
    kalvren::test::ManualClock clock;
    ReportingService service;
    ConnectionNotices notices;
    notices.Watch(&service, QStringLiteral("Ethereum node"), QStringLiteral("node.example:8545"));
    notices.WatchPart(&service, QStringLiteral("etherscan "), QStringLiteral("Block explorer"),
        QStringLiteral("explorer.example:443"));
    QStringList told;
    QObject::connect(&notices, &ConnectionNotices::Notification,
        [&](NotificationType type, const QString& text) { told << QString::number(static_cast<int>(type)) + " " + text; });

    service.Report(NotificationType::Debug, "slow answer");
    service.Report(NotificationType::Debug, "slow answer");
    service.Report(NotificationType::Warning, "web3 unconnected");
    for (int attempt = 0; attempt < 8; ++attempt) {
        clock.AdvanceSecs(15);
        service.Report(NotificationType::Warning, "reconnect");
        service.Report(NotificationType::Warning, "web3 unconnected");
        service.Report(NotificationType::Warning, "disconnected");
    }
    service.Report(NotificationType::Warning, "etherscan unconnected");
    service.Report(NotificationType::Debug, "etherscan reconnect");
    service.SetConnectionState(kalvren::core::api::INetworkService::ConnectionState::Connected);
    service.Report(NotificationType::Success, "connected");
    clock.AdvanceSecs(61);
    service.Report(NotificationType::Success, "etherscan reachable again after 1 min, 1 attempt");

    const int warning = static_cast<int>(NotificationType::Warning);
    const int success = static_cast<int>(NotificationType::Success);
    EXPECT_EQ(told,
        (QStringList { QStringLiteral("%1 Ethereum node node.example:8545: answers slowly; the wallet waits for its answers")
                           .arg(warning),
            QStringLiteral("%1 Ethereum node node.example:8545: no answer").arg(warning),
            QStringLiteral("%1 Block explorer explorer.example:443: no answer").arg(warning),
            QStringLiteral("%1 Ethereum node node.example:8545: reachable again after 2 min, 8 attempts").arg(success),
            QStringLiteral("%1 Block explorer explorer.example:443: reachable again after 1 min, 1 attempt").arg(success) }));
}

// A service turned to another server on purpose: its leaving the old one is no outage, and its
// notices name the new one from then on. Turned while in an outage, the outage goes on until the
// new server answers, and a later drop is told as ever.
TEST(ConnectionNoticesTest, AServiceTurnedToAnotherServerTellsNoOutageAndNamesTheNewOne)
{
    using State = kalvren::core::api::INetworkService::ConnectionState;
    kalvren::test::ManualClock clock;
    ReportingService service(QStringLiteral("ElectrumObserver"));
    ConnectionNotices notices;
    notices.Watch(&service, QStringLiteral("Bitcoin server"), QStringLiteral("one.example:50002"));
    QStringList told;
    QObject::connect(&notices, &ConnectionNotices::Notification,
        [&](NotificationType type, const QString& text) { told << QString::number(static_cast<int>(type)) + " " + text; });
    service.SetConnectionState(State::Connected);

    notices.Readdress(&service, QStringLiteral("two.example:50002"));
    service.SetConnectionState(State::Disconnected);
    service.Report(NotificationType::Warning, "disconnected");
    service.Report(NotificationType::Warning, "reconnect");
    service.SetConnectionState(State::Connected);
    EXPECT_FALSE(notices.IsUnreachable(&service));

    service.SetConnectionState(State::Disconnected);
    service.Report(NotificationType::Warning, "disconnected");
    notices.Readdress(&service, QStringLiteral("three.example:50002"));
    clock.AdvanceSecs(60);
    service.Report(NotificationType::Warning, "reconnect");
    service.SetConnectionState(State::Connected);
    service.SetConnectionState(State::Disconnected);
    service.Report(NotificationType::Warning, "disconnected");

    const int warning = static_cast<int>(NotificationType::Warning);
    EXPECT_EQ(told,
        (QStringList { QStringLiteral("%1 Bitcoin server two.example:50002: disconnected").arg(warning),
            QStringLiteral("%1 Bitcoin server three.example:50002: reachable again after 1 min, 1 attempt")
                .arg(static_cast<int>(NotificationType::Success)),
            QStringLiteral("%1 Bitcoin server three.example:50002: disconnected").arg(warning) }));
}

} // namespace connection_notices_test
