#include "network/CertificatePins.h"

#include "common/Log.h"
#include "electrum/ElectrumObserver.h"
#include "network/CertificateErrors.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/TestFiles.h"
#include "support/TlsLineServer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

// Self-signed certificates are trusted on first use only: a server that later shows another
// certificate on the same host and port is refused.
namespace certificate_pins_test {

using kalvren::core::CertificatePins;
using kalvren::core::api::INetworkService;
using kalvren::electrum::ElectrumObserver;
using kalvren::test::FixedConfigurator;
using kalvren::test::SpinUntil;
using kalvren::test::TestCertificate;
using kalvren::test::TlsLineServer;
using namespace std::chrono_literals;

constexpr int kLog = kalvren::log::Common;

class CertificatePinsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        first = std::make_unique<TestCertificate>(QStringLiteral("pin-first"));
        second = std::make_unique<TestCertificate>(QStringLiteral("pin-second"));
    }
    static void TearDownTestSuite()
    {
        first.reset();
        second.reset();
    }

    QString PinFile() const { return folder.filePath(QStringLiteral("pins/certificate-pins.json")); }

    static inline std::unique_ptr<TestCertificate> first;
    static inline std::unique_ptr<TestCertificate> second;
    QTemporaryDir folder;
};

TEST_F(CertificatePinsTest, TheFirstCertificateOfAHostAndPortIsPinnedAndNoOtherIsTaken)
{
    const CertificatePins pins(PinFile());
    const struct {
        const char* step;
        QString host;
        quint16 port;
        const TestCertificate& certificate;
        bool accepted;
    } steps[] = {
        { "first use pins", QStringLiteral("127.0.0.1"), 50002, *first, true },
        { "the same again", QStringLiteral("127.0.0.1"), 50002, *first, true },
        { "another certificate on the same host and port", QStringLiteral("127.0.0.1"), 50002, *second, false },
        { "the pin stays after a refusal", QStringLiteral("127.0.0.1"), 50002, *first, true },
        { "another port has a pin of its own", QStringLiteral("127.0.0.1"), 50003, *second, true },
        { "so has another host", QStringLiteral("localhost"), 50002, *second, true },
    };
    for (const auto& step : steps)
        EXPECT_EQ(pins.Check(step.host, step.port, step.certificate.Certificate(), kLog), step.accepted) << step.step;

    // A new reader of the same file holds the same pins.
    EXPECT_FALSE(CertificatePins(PinFile()).Check(QStringLiteral("127.0.0.1"), 50003, first->Certificate(), kLog));
    const auto permissions = QFile::permissions(PinFile());
    EXPECT_EQ(permissions & (QFile::ReadOwner | QFile::WriteOwner), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(permissions & 0x00ff, 0) << "readable or writable by group or others";
}

TEST_F(CertificatePinsTest, AnUnreadablePinFileTrustsNothingAndIsKept)
{
    QDir().mkpath(QFileInfo(PinFile()).absolutePath());
    QFile file(PinFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not json");
    file.close();
    const CertificatePins pins(PinFile());
    EXPECT_FALSE(pins.Check(QStringLiteral("127.0.0.1"), 50002, first->Certificate(), kLog));
    EXPECT_FALSE(pins.Check(QStringLiteral("127.0.0.1"), 50002, QSslCertificate(), kLog));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not json");
}

TEST_F(CertificatePinsTest, AnObserverRefusesASwappedCertificateAfterFirstUse)
{
    QTemporaryDir logs;
    kalvren::log::InitLoggers(kalvren::log::info, logs.path().toStdString());
    quint16 port = 0;
    {
        TlsLineServer server(*first);
        port = server.Port();
        FixedConfigurator configurator = FixedConfigurator::WithBitcoinNode(
            QUrl(QStringLiteral("ssl://127.0.0.1:%1").arg(port)));
        ElectrumObserver observer(&configurator, "bitcoin");
        observer.Start();
        // The observer's first line (its "server.version") goes out only over a session it accepted.
        ASSERT_TRUE(SpinUntil([&] { return server.HasClient() && !server.ReceivedLines().empty(); }, 10s));
    }

    // Another server with another certificate where the first one was.
    TlsLineServer impostor(*second, port);
    FixedConfigurator configurator = FixedConfigurator::WithBitcoinNode(
        QUrl(QStringLiteral("ssl://127.0.0.1:%1").arg(port)));
    ElectrumObserver observer(&configurator, "bitcoin");
    std::vector<QString> notifications;
    QObject::connect(&observer, &INetworkService::ConnectionNotification,
        [&](kalvren::core::api::NotificationType, const QString& text) { notifications.push_back(text); });
    observer.Start();
    const QString failure = QStringLiteral("ElectrumObserver service: socket error - SslHandshakeFailedError");
    ASSERT_TRUE(SpinUntil(
        [&] { return std::find(notifications.begin(), notifications.end(), failure) != notifications.end(); }, 10s));
    EXPECT_FALSE(impostor.HasClient());
    EXPECT_NE(observer.GetConnectionState(), INetworkService::ConnectionState::Connected);
    kalvren::log::InitLoggers(kalvren::log::none, logs.path().toStdString());

    const QByteArray written = kalvren::test::ReadFolderFiles(logs.path());
    EXPECT_TRUE(written.contains(CertificatePins::Fingerprint(first->Certificate()).toLatin1()));
    EXPECT_TRUE(written.contains(CertificatePins::Fingerprint(second->Certificate()).toLatin1()));
}

} // namespace certificate_pins_test
