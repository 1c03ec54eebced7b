#include "keys/ServiceIdentity.h"
#include "orderservice/ProtocolFrame.h"
#include "orderserver/OrderServiceServer.h"
#include "orderserver/WebSocketServer.h"

#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/LoopbackConnections.h"
#include "support/LoopbackHttp.h"
#include "support/TestCertificate.h"
#include "support/WebSocketTestClient.h"
#include "support/WorkingDirectory.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace web_socket_server_test {

using kalvren::keys::PublicIdentity;
using kalvren::orderservice::OrderServiceServer;
using kalvren::orderservice::WebSocketServer;
using kalvren::test::SpinUntil;
using kalvren::test::WebSocketTestClient;
using namespace std::chrono_literals;
using ConnectionState = kalvren::core::api::INetworkService::ConnectionState;
using ServiceState = kalvren::core::api::IService::ServiceState;

// Private identities, as the clients' Origins carry them.
const QString kClientA = "6f1c2b1e3a4d4e5f8a9b0c1d2e3f4a5b6f1c2b1e3a4d4e5f8a9b0c1d2e3f4a5b";
const QString kClientB = "0d9e8f7a6b5c4d3e9f2a1b0c9d8e7f6a";

// The opening handshake a WebSocket client sends.
QByteArray UpgradeRequest(quint16 port, const QString& origin)
{
    return QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\nConnection: "
                          "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nOrigin: %2\r\n\r\n")
        .arg(port)
        .arg(origin)
        .toUtf8();
}

// A client frame with a short payload, masked with 01 02 03 04.
QByteArray MaskedFrame(char firstByte, const QByteArray& payload)
{
    const char mask[4] = { 1, 2, 3, 4 };
    QByteArray frame;
    frame.append(firstByte).append(static_cast<char>(0x80 | payload.size())).append(mask, 4);
    for (int i = 0; i < payload.size(); ++i)
        frame.append(static_cast<char>(payload[i] ^ mask[i % 4]));
    return frame;
}

// A TLS client that writes its bytes by hand once encrypted. What the server sends is read only
// when asked for, so unless asked it answers no ping.
class RawClient {
public:
    RawClient(quint16 port, const QByteArray& bytes)
    {
        QObject::connect(&m_socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), &m_socket,
            [this](const QList<QSslError>& errors) { m_socket.ignoreSslErrors(errors); });
        QObject::connect(&m_socket, &QSslSocket::encrypted, &m_socket, [this, bytes] { m_socket.write(bytes); });
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }

    bool IsConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    // An unasked, empty pong frame, masked as client frames are.
    void SendPong() { m_socket.write(QByteArray("\x8A\x80\x01\x02\x03\x04", 6)); }

    // Everything the server sent so far.
    const QByteArray& Received()
    {
        m_received += m_socket.readAll();
        return m_received;
    }

    // Writes the bytes through to the server without the event loop, once the handshake is done.
    void WriteNow(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(10000)) { }
    }

    // Waits without the event loop until the server has sent `bytes`; false on time-out.
    bool AwaitReceived(const QByteArray& bytes)
    {
        while (!Received().contains(bytes)) {
            if (!m_socket.waitForReadyRead(10000))
                return false;
        }
        return true;
    }

private:
    QSslSocket m_socket;
    QByteArray m_received;
};

// A ping interval long enough for a test thread that encrypts megabytes for one client while its
// other clients wait to answer their pings.
constexpr unsigned int kPingsAfterBusySends = 60000;

class WebSocketServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_config.listen_address = QHostAddress::LocalHost;
        m_config.listen_port = kalvren::test::FreeLoopbackPort();
    }

    // The certificate and key are read from the working directory.
    std::unique_ptr<WebSocketServer> MakeServer()
    {
        const kalvren::test::WorkingDirectory directory(QFileInfo(m_certificate.CertificatePath()).absolutePath());
        return std::make_unique<WebSocketServer>(m_config);
    }

    std::unique_ptr<WebSocketServer> StartServer(unsigned int pingIntervalMs = WebSocketServer::kPingIntervalMs)
    {
        auto server = MakeServer();
        server->SetPingIntervalMs(pingIntervalMs);
        server->Start();
        if (server->GetConnectionState() != ConnectionState::Connected)
            throw std::runtime_error("server does not listen");
        return server;
    }

    // Opens the client and waits until the server has announced it.
    void Connect(WebSocketTestClient& client, QSignalSpy& newClients)
    {
        const int before = newClients.count();
        client.Open(m_config.listen_port);
        ASSERT_TRUE(SpinUntil([&] { return client.IsConnected() && newClients.count() > before; }, 10s))
            << client.Socket().errorString().toStdString();
        ASSERT_TRUE(client.UnexpectedSslErrors().isEmpty());
    }

    kalvren::test::TestCertificate m_certificate { "orders-test" };
    kalvren::config::NetworkServerConfig m_config;
};

TEST_F(WebSocketServerTest, FramesReachOneIdentityAllOrAllButSome)
{
    auto server = StartServer();
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    WebSocketTestClient firstA(kClientA);
    WebSocketTestClient secondA(kClientA);
    WebSocketTestClient b(kClientB);
    Connect(firstA, newClients);
    Connect(secondA, newClients);
    Connect(b, newClients);
    ASSERT_EQ(newClients.count(), 3);
    EXPECT_EQ(newClients.at(0).at(0).toUuid(), PublicIdentity(kClientA));
    EXPECT_EQ(newClients.at(2).at(0).toUuid(), PublicIdentity(kClientB));

    server->SendTextMessage(PublicIdentity(kClientA), "to a \xE2\x82\xBF");
    server->SendTextNotificationToAll("to all");
    server->SendTextNotificationToAllWithExcept("all but a", { PublicIdentity(kClientA) });
    server->SendTextMessage(QUuid::createUuid(), "to nobody");
    QList<QByteArray> binaryToB;
    QObject::connect(&b.Socket(), &QWebSocket::binaryMessageReceived, [&](const QByteArray& bytes) {
        binaryToB.append(bytes);
    });
    server->SendBinaryMessage(PublicIdentity(kClientB), { 0x00, 0xff });
    ASSERT_TRUE(SpinUntil([&] { return b.Texts().size() == 2 && secondA.Texts().size() == 2; }, 10s));
    ASSERT_TRUE(SpinUntil([&] { return firstA.Texts().size() == 2; }, 10s));
    const QStringList toA { QString::fromUtf8("to a \xE2\x82\xBF"), "to all" };
    EXPECT_EQ(firstA.Texts(), toA);
    EXPECT_EQ(secondA.Texts(), toA);
    EXPECT_EQ(b.Texts(), (QStringList { "to all", "all but a" }));
    ASSERT_TRUE(SpinUntil([&] { return binaryToB.size() == 1; }, 10s));
    EXPECT_EQ(binaryToB.front(), QByteArray("\x00\xff", 2));
}

// Connections live on several worker threads; a connection's answers and the notifications to
// everybody must still reach it in the order they were sent (a book sent on connecting, then
// its updates), and its frames must reach the server in the order the client sent them.
TEST_F(WebSocketServerTest, ConnectionsOnEveryWorkerKeepTheOrderOfFramesBothWays)
{
    constexpr int kClients = 6;
    constexpr int kFrames = 40;
    auto server = StartServer();
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    QSignalSpy texts(server.get(), &WebSocketServer::NewTextMessage);
    std::vector<std::unique_ptr<WebSocketTestClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<WebSocketTestClient>(kalvren::keys::NewPrivateIdentity()));
        Connect(*clients.back(), newClients);
    }

    for (int frame = 0; frame < kFrames; ++frame) {
        for (const auto& client : clients)
            client->Socket().sendTextMessage(QString::number(frame));
    }
    ASSERT_TRUE(SpinUntil([&] { return texts.count() == kClients * kFrames; }, 20s));
    std::map<quint64, QStringList> received;
    for (const QList<QVariant>& text : texts)
        received[text.at(1).toULongLong()].append(text.at(2).toString());
    QStringList sent;
    for (int frame = 0; frame < kFrames; ++frame)
        sent.append(QString::number(frame));
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kClients));
    for (const auto& [connection, frames] : received)
        EXPECT_EQ(frames, sent) << "connection " << connection;

    // Answers on each connection, interleaved with notifications to all.
    QStringList expected;
    for (int frame = 0; frame < kFrames; ++frame) {
        for (const auto& [connection, frames] : received)
            server->SendTextMessageOn(connection, "answer " + std::to_string(frame));
        server->SendTextNotificationToAll(QStringLiteral("update %1").arg(frame));
        expected << QStringLiteral("answer %1").arg(frame) << QStringLiteral("update %1").arg(frame);
    }
    for (const auto& client : clients) {
        ASSERT_TRUE(SpinUntil([&] { return client->Texts().size() == expected.size(); }, 20s));
        EXPECT_EQ(client->Texts(), expected);
    }
}

TEST_F(WebSocketServerTest, FramesArriveWithTheSendersIdentityAndAThrowingReceiverHarmsNoOne)
{
    auto server = StartServer();
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    QSignalSpy texts(server.get(), &WebSocketServer::NewTextMessage);
    QSignalSpy binaries(server.get(), &WebSocketServer::NewBinaryMessage);
    int thrown = 0;
    QObject::connect(server.get(), &WebSocketServer::NewTextMessage, server.get(), [&](const QUuid&, quint64, const QByteArray&) {
        ++thrown;
        throw std::runtime_error("handler fault");
    });
    WebSocketTestClient a(kClientA);
    WebSocketTestClient b(kClientB);
    Connect(a, newClients);
    Connect(b, newClients);

    a.Socket().sendTextMessage("from a");
    ASSERT_TRUE(SpinUntil([&] { return texts.count() == 1; }, 10s));
    b.Socket().sendBinaryMessage(QByteArray("\x01\x02", 2));
    b.Socket().sendTextMessage("from b");
    ASSERT_TRUE(SpinUntil([&] { return texts.count() == 2 && binaries.count() == 1; }, 10s));

    EXPECT_EQ(texts.at(0).at(0).toUuid(), PublicIdentity(kClientA));
    EXPECT_EQ(texts.at(0).at(2).toString(), "from a");
    EXPECT_EQ(texts.at(1).at(0).toUuid(), PublicIdentity(kClientB));
    EXPECT_EQ(binaries.at(0).at(0).toUuid(), PublicIdentity(kClientB));
    // Each connection has a number of its own; both frames of b came on the same one.
    EXPECT_NE(texts.at(0).at(1).toULongLong(), texts.at(1).at(1).toULongLong());
    EXPECT_EQ(binaries.at(0).at(1).toULongLong(), texts.at(1).at(1).toULongLong());
    EXPECT_EQ(binaries.at(0).at(2).toByteArray(), QByteArray("\x01\x02", 2));
    EXPECT_EQ(thrown, 2);
    EXPECT_TRUE(a.IsConnected());
    EXPECT_TRUE(b.IsConnected());
}

TEST_F(WebSocketServerTest, ConnectionWithoutAPrivateIdentityOriginIsClosed)
{
    auto server = StartServer();
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    // A uuid, as the book shows identities, is refused too.
    for (const QString& origin : { QString("not-a-uuid"), QString(), QString("{00000000-0000-0000-0000-000000000000}"),
             PublicIdentity(kClientA).toString(), QString(31, QLatin1Char('a')),
             QString("ws://example.test") }) {
        SCOPED_TRACE(origin.toStdString());
        WebSocketTestClient client(origin);
        client.Open(m_config.listen_port);
        ASSERT_TRUE(SpinUntil([&] { return client.Socket().state() == QAbstractSocket::UnconnectedState; }, 10s));
        EXPECT_EQ(client.Socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    }
    EXPECT_EQ(newClients.count(), 0);

    // A client with a private identity is still served.
    WebSocketTestClient client(kClientA);
    Connect(client, newClients);
}

TEST_F(WebSocketServerTest, ClientThatAnswersNoPingIsDroppedAndAnnounced)
{
    auto server = MakeServer();
    server->SetPingIntervalMs(200);
    server->Start();
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    QSignalSpy gone(server.get(), &WebSocketServer::ClientDisconnected);
    WebSocketTestClient answering(kClientA);
    Connect(answering, newClients);

    RawClient silent(m_config.listen_port, UpgradeRequest(m_config.listen_port, kClientB));
    ASSERT_TRUE(SpinUntil([&] { return newClients.count() == 2; }, 10s));
    QElapsedTimer sinceAccepted;
    sinceAccepted.start();

    // The first tick pings; three more without a pong end the connection.
    ASSERT_TRUE(SpinUntil([&] { return gone.count() == 1; }, 10s));
    EXPECT_GE(sinceAccepted.elapsed(), 3 * 200);
    EXPECT_EQ(gone.at(0).at(0).toUuid(), PublicIdentity(kClientB));
    EXPECT_TRUE(SpinUntil([&] { return !silent.IsConnected(); }, 5s));

    // The client that answers stays through more ticks than that.
    kalvren::test::Spin(1000ms);
    EXPECT_TRUE(answering.IsConnected());
    EXPECT_EQ(gone.count(), 1);
}

// Every kind of connection the server closes leaves one warning with the reason and the
// client's public identity: a client that drops is no mystery in the log.
TEST_F(WebSocketServerTest, EachKindOfCloseIsLoggedWithItsReasonAndTheClientsIdentity)
{
    const quint16 port = m_config.listen_port;
    struct Case {
        const char* name;
        kalvren::config::ServerLimits limits;
        // The misbehaving client of kClientB, started on the listening server.
        std::function<void()> misbehave;
        const char* reason;
        // Short only for the silent client: a busy test thread must not make the others miss pings.
        unsigned int pingIntervalMs = WebSocketServer::kPingIntervalMs;
    };
    kalvren::config::ServerLimits oneFrame;
    oneFrame.frames_per_second = 1;
    kalvren::config::ServerLimits fewBytes;
    fewBytes.bytes_per_second = 100;
    std::unique_ptr<RawClient> raw;
    std::unique_ptr<WebSocketTestClient> sender;
    QTimer sending;
    const auto sendEvery200Ms = [&] {
        sender = std::make_unique<WebSocketTestClient>(kClientB);
        sender->Open(port);
        QObject::connect(&sending, &QTimer::timeout, [&] {
            for (int i = 0; i < 3; ++i)
                sender->Socket().sendTextMessage(QString(60, 'x'));
        });
        sending.start(200);
    };
    const std::vector<Case> cases {
        { "silent", {}, [&] { raw = std::make_unique<RawClient>(port, UpgradeRequest(port, kClientB)); },
            "no answer to 3 pings", 200 },
        { "over the frame rate", oneFrame, sendEvery200Ms, "more than 1 frames a second for 3 seconds" },
        { "over the byte rate", fewBytes, sendEvery200Ms, "more than 100 bytes a second for 3 seconds" },
        { "against the protocol",
            {}, [&] { raw = std::make_unique<RawClient>(port, UpgradeRequest(port, kClientB) + "\x81\x05Hello"); },
            "CloseCodeProtocolError" },
    };
    const QString identity = PublicIdentity(kClientB).toString();
    for (const Case& closeCase : cases) {
        SCOPED_TRACE(closeCase.name);
        const kalvren::test::LogCapture log;
        m_config.limits = closeCase.limits;
        auto server = StartServer(closeCase.pingIntervalMs);
        QSignalSpy gone(server.get(), &WebSocketServer::ClientDisconnected);
        closeCase.misbehave();
        ASSERT_TRUE(SpinUntil([&] { return gone.count() == 1; }, 20s));
        sending.stop();
        const QStringList closed = log.Lines("orderserviceserver.log").filter("Closed 127.0.0.1:");
        ASSERT_EQ(closed.size(), 1) << closed.join('\n').toStdString();
        EXPECT_TRUE(closed.first().contains(identity)) << closed.first().toStdString();
        EXPECT_TRUE(closed.first().contains(closeCase.reason)) << closed.first().toStdString();
        server.reset();
        raw.reset();
        sender.reset();
        sending.disconnect();
    }
}

// Clients dropped together for one cause, as when a network between goes down, cost the log
// two lines: the first of them, and the count of the others once the run pauses.
TEST_F(WebSocketServerTest, ARunOfClosesForOneCauseIsLoggedOnceWithItsCount)
{
    constexpr int kSilent = 5;
    const kalvren::test::LogCapture log;
    auto server = StartServer(200);
    QSignalSpy gone(server.get(), &WebSocketServer::ClientDisconnected);
    const quint16 port = m_config.listen_port;
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < kSilent; ++i)
        silent.push_back(std::make_unique<RawClient>(port, UpgradeRequest(port, kalvren::keys::NewPrivateIdentity())));
    ASSERT_TRUE(SpinUntil([&] { return gone.count() == kSilent; }, 20s));
    const auto lines = [&] { return log.Lines("orderserviceserver.log"); };
    ASSERT_TRUE(SpinUntil(
        [&] {
            return !lines().filter(QStringLiteral("Connections closed: no answer to 3 pings: %1 more in ").arg(kSilent - 1)).isEmpty();
        },
        30s))
        << lines().join('\n').toStdString();
    EXPECT_EQ(lines().filter("Closed 127.0.0.1:").size(), 1);
}

// A client that reads nothing would have everything sent to it buffered without end; pongs it
// sends without having read the pings do not keep it connected.
TEST_F(WebSocketServerTest, PongsThatAnswerNoPingDoNotKeepAClientConnected)
{
    auto server = MakeServer();
    server->SetPingIntervalMs(200);
    server->Start();
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    QSignalSpy gone(server.get(), &WebSocketServer::ClientDisconnected);
    RawClient silent(m_config.listen_port, UpgradeRequest(m_config.listen_port, kClientB));
    ASSERT_TRUE(SpinUntil([&] { return newClients.count() == 1; }, 10s));

    QTimer pongs;
    QObject::connect(&pongs, &QTimer::timeout, [&silent] { silent.SendPong(); });
    pongs.start(50);
    EXPECT_TRUE(SpinUntil([&] { return gone.count() == 1; }, 10s));
    EXPECT_TRUE(SpinUntil([&] { return !silent.IsConnected(); }, 5s));
}

// A client on a thread of its own answers every ping at once; the server, busy for several
// ping intervals at a time, reads those pongs late. That is the server's delay, not the
// client's: the client stays.
TEST_F(WebSocketServerTest, PongsReadLateBecauseTheServerWasBusyKeepTheClient)
{
    auto server = MakeServer();
    server->SetPingIntervalMs(100);
    server->Start();
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    QSignalSpy gone(server.get(), &WebSocketServer::ClientDisconnected);

    QThread clientThread;
    QObject clientContext;
    clientContext.moveToThread(&clientThread);
    clientThread.start();
    std::unique_ptr<WebSocketTestClient> client;
    const quint16 port = m_config.listen_port;
    QMetaObject::invokeMethod(
        &clientContext,
        [&client, port] {
            client = std::make_unique<WebSocketTestClient>(kClientA);
            client->Open(port);
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(SpinUntil([&] { return newClients.count() == 1; }, 10s));

    // One pass over the events between busy spells: a ping sent in it has its pong read only
    // after the next spell.
    for (int busy = 0; busy < 3 * static_cast<int>(WebSocketServer::kMaxPingFailedCount); ++busy) {
        QThread::msleep(350);
        QCoreApplication::processEvents();
    }
    kalvren::test::Spin(300ms);
    EXPECT_EQ(gone.count(), 0);

    QMetaObject::invokeMethod(&clientContext, [&client] { client.reset(); }, Qt::BlockingQueuedConnection);
    clientThread.quit();
    clientThread.wait();
}

TEST_F(WebSocketServerTest, DisconnectClientClosesOnlyTheFirstConnectionOfTheIdentity)
{
    auto server = StartServer();
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    QSignalSpy gone(server.get(), &WebSocketServer::ClientDisconnected);
    WebSocketTestClient first(kClientA);
    WebSocketTestClient second(kClientA);
    Connect(first, newClients);
    Connect(second, newClients);

    server->OnDisconnectClient(PublicIdentity(kClientA));
    ASSERT_TRUE(SpinUntil([&] { return !first.IsConnected(); }, 10s));
    ASSERT_EQ(gone.count(), 1);
    EXPECT_EQ(gone.at(0).at(0).toUuid(), PublicIdentity(kClientA));

    server->SendTextMessage(PublicIdentity(kClientA), "still here");
    ASSERT_TRUE(SpinUntil([&] { return second.Texts() == QStringList { "still here" }; }, 10s));
}

TEST_F(WebSocketServerTest, ClosedByPeerIsAnnounced)
{
    auto server = StartServer();
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    QSignalSpy gone(server.get(), &WebSocketServer::ClientDisconnected);
    WebSocketTestClient client(kClientB);
    Connect(client, newClients);

    client.Socket().close();
    ASSERT_TRUE(SpinUntil([&] { return gone.count() == 1; }, 10s));
    EXPECT_EQ(gone.at(0).at(0).toUuid(), PublicIdentity(kClientB));
}

TEST_F(WebSocketServerTest, StopDropsAndAnnouncesEveryConnection)
{
    auto server = StartServer();
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    QSignalSpy gone(server.get(), &WebSocketServer::ClientDisconnected);
    WebSocketTestClient a(kClientA);
    WebSocketTestClient b(kClientB);
    Connect(a, newClients);
    Connect(b, newClients);

    server->Stop();
    EXPECT_EQ(server->GetConnectionState(), ConnectionState::Disconnected);
    EXPECT_EQ(server->GetServiceState(), ServiceState::Stopped);
    ASSERT_EQ(gone.count(), 2);
    EXPECT_EQ(gone.at(0).at(0).toUuid(), PublicIdentity(kClientA));
    EXPECT_EQ(gone.at(1).at(0).toUuid(), PublicIdentity(kClientB));
    EXPECT_TRUE(SpinUntil([&] { return !a.IsConnected() && !b.IsConnected(); }, 10s));

    server->Start();
    EXPECT_EQ(server->GetConnectionState(), ConnectionState::Connected);
    WebSocketTestClient again(kClientA);
    Connect(again, newClients);

    // The socket server's late notice of the closing does not undo a listen right after it.
    server->Reconnect();
    kalvren::test::Spin(100ms);
    EXPECT_EQ(server->GetConnectionState(), ConnectionState::Connected);
    EXPECT_EQ(gone.count(), 3);
    WebSocketTestClient afterReconnect(kClientB);
    Connect(afterReconnect, newClients);
}

TEST_F(WebSocketServerTest, TakenPortLeavesTheServerDisconnectedWithoutRetry)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, m_config.listen_port));
    auto server = MakeServer();
    int stateChanges = 0;
    QObject::connect(server.get(), &WebSocketServer::ConnectionStateChanged, [&] { ++stateChanges; });

    server->Start();
    EXPECT_EQ(server->GetServiceState(), ServiceState::Running);
    EXPECT_EQ(server->GetConnectionState(), ConnectionState::Disconnected);
    kalvren::test::Spin(100ms);
    EXPECT_EQ(stateChanges, 0);
}

// A burst of clients connecting while the server is busy waits in the kernel's queue until the
// server accepts them; a shallow queue drops the attempts beyond it, and their clients retry
// only seconds later. The server does not accept here: it runs no event loop meanwhile.
TEST_F(WebSocketServerTest, BurstOfConnectionsWaitsQueuedWhileTheServerIsBusy)
{
    // Beyond Qt's own queue of 50, and within the kernel's smallest default cap of 128.
    constexpr int kBurst = 120;
    auto server = StartServer();
    kalvren::test::LoopbackConnections burst;
    ASSERT_TRUE(burst.Open(m_config.listen_port, kBurst)) << std::strerror(errno);
    EXPECT_EQ(burst.AwaitEstablished(10s), kBurst);
}

// Frames wait for the server's thread in a bounded queue, of which one connection takes a
// share only: while the thread is busy, a flooder's frames beyond its share are refused with
// an error response, and another client's frames still find room.
TEST_F(WebSocketServerTest, FramesBeyondTheQueuesRoomAreRefusedWhileOthersAreQueued)
{
    // Room for 400 bytes of frames, 100 of them for one connection.
    m_config.limits.queued_bytes = 400;
    auto server = StartServer();
    const quint16 port = m_config.listen_port;
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    RawClient flooder(port, UpgradeRequest(port, kClientA));
    RawClient watcher(port, UpgradeRequest(port, kClientB));
    ASSERT_TRUE(SpinUntil([&] { return newClients.count() == 2; }, 10s));

    const QByteArray sixty(60, 'f');
    const QByteArray busyCode = QByteArray::number(static_cast<qlonglong>(OrderServiceServer::kServerBusy));
    std::multiset<QByteArray> handled;
    bool refusedWhileBusy = false;
    QObject::connect(server.get(), &WebSocketServer::NewTextMessage, server.get(),
        [&](const QUuid&, quint64, const QByteArray& text) {
            handled.insert(text);
            if (text != "hold")
                return;
            // This thread is busy with this frame: whatever comes meanwhile waits in the queue.
            // The second frame is beyond the flooder's share. A third one would be read either
            // before or after the first was handled, so it would prove nothing.
            for (int i = 0; i < 2; ++i)
                flooder.WriteNow(MaskedFrame('\x81', sixty));
            refusedWhileBusy = flooder.AwaitReceived(busyCode);
            watcher.WriteNow(MaskedFrame('\x81', "served"));
        });
    watcher.WriteNow(MaskedFrame('\x81', "hold"));
    ASSERT_TRUE(SpinUntil([&] { return handled.count("served") == 1; }, 10s));
    EXPECT_TRUE(refusedWhileBusy);
    EXPECT_EQ(handled, (std::multiset<QByteArray> { "hold", sixty, "served" }));

    // Once the queue has room again, the flooder's frames are taken again.
    flooder.WriteNow(MaskedFrame('\x81', "again"));
    EXPECT_TRUE(SpinUntil([&] { return handled.count("again") == 1; }, 10s));
}

// The clients share this thread, which the send of the large message keeps busy for seconds on
// a loaded machine: the other client answers no ping meanwhile, so the server pings too rarely
// to drop it for that here.
TEST_F(WebSocketServerTest, MessageAboveTheFrameCapClosesTheConnection)
{
    auto server = StartServer(kPingsAfterBusySends);
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    QSignalSpy texts(server.get(), &WebSocketServer::NewTextMessage);
    QSignalSpy gone(server.get(), &WebSocketServer::ClientDisconnected);
    WebSocketTestClient big(kClientA);
    WebSocketTestClient other(kClientB);
    Connect(big, newClients);
    Connect(other, newClients);

    big.Socket().sendTextMessage(QString(static_cast<int>(kalvren::orderservice::kMaxFrameBytes) + 1, 'x'));
    ASSERT_TRUE(SpinUntil([&] { return gone.count() == 1; }, 60s));
    EXPECT_EQ(gone.at(0).at(0).toUuid(), PublicIdentity(kClientA));
    EXPECT_EQ(texts.count(), 0);

    other.Socket().sendTextMessage("small");
    EXPECT_TRUE(SpinUntil([&] { return texts.count() == 1; }, 10s));
}

// Whatever a client sends that is no WebSocket, or breaks its rules, is answered as the
// protocol says and the connection closed; the other clients are served on.
TEST_F(WebSocketServerTest, StreamsThatBreakTheProtocolAreAnsweredAndClosed)
{
    const quint16 port = m_config.listen_port;
    const QByteArray upgrade = UpgradeRequest(port, kClientA);
    const struct {
        const char* name;
        QByteArray sent;
        QByteArray answerStart;
        // The close code of the close frame after the handshake's answer; 0: no handshake.
        quint16 closeCode;
    } cases[] = {
        { "plain HTTP", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400", 0 },
        { "a head without end", "GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a'), "HTTP/1.1 400", 0 },
        { "an unmasked frame", upgrade + "\x81\x05Hello", "HTTP/1.1 101", 1002 },
        { "a reserved opcode", upgrade + MaskedFrame('\x83', "x"), "HTTP/1.1 101", 1002 },
        { "text that is no UTF-8", upgrade + MaskedFrame('\x81', "\xc0\xaf"), "HTTP/1.1 101", 1007 },
        { "a continuation of nothing", upgrade + MaskedFrame('\x80', "x"), "HTTP/1.1 101", 1002 },
    };
    auto server = StartServer();
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    QSignalSpy texts(server.get(), &WebSocketServer::NewTextMessage);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port, c.sent);
        ASSERT_TRUE(SpinUntil([&] { return client.Received().size() > 0 && !client.IsConnected(); }, 10s));
        const QByteArray& received = client.Received();
        EXPECT_TRUE(received.startsWith(c.answerStart)) << received.left(40).toStdString();
        if (c.closeCode != 0) {
            const QByteArray frames = received.mid(received.indexOf("\r\n\r\n") + 4);
            ASSERT_GE(frames.size(), 4);
            // An unmasked close frame, then its code.
            EXPECT_EQ(frames[0], '\x88');
            EXPECT_EQ(static_cast<uchar>(frames[2]) << 8 | static_cast<uchar>(frames[3]), c.closeCode);
        }
    }
    EXPECT_EQ(texts.count(), 0);

    WebSocketTestClient other(kClientB);
    Connect(other, newClients);
    other.Socket().sendTextMessage("still served");
    EXPECT_TRUE(SpinUntil([&] { return texts.count() == 1; }, 10s));
}

// Messages of megabytes take many TLS records and several turns of a full socket each way; a
// client that goes away in the middle of one harms no one else. The reader's thread, busy with
// those megabytes, answers pings late.
TEST_F(WebSocketServerTest, LargeMessagesCrossWholeBothWays)
{
    auto server = StartServer(kPingsAfterBusySends);
    QSignalSpy newClients(server.get(), &WebSocketServer::NewClient);
    QSignalSpy texts(server.get(), &WebSocketServer::NewTextMessage);
    WebSocketTestClient reader(kClientA);
    auto leaver = std::make_unique<WebSocketTestClient>(kClientB);
    Connect(reader, newClients);
    Connect(*leaver, newClients);

    QString large(8 * 1024 * 1024, 'a');
    for (int i = 0; i < large.size(); i += 4096)
        large[i] = QChar('0' + (i / 4096) % 10);
    server->SendTextNotificationToAll(large);
    leaver->Socket().abort();
    leaver.reset();
    ASSERT_TRUE(SpinUntil([&] { return !reader.Texts().isEmpty(); }, 60s));
    EXPECT_TRUE(reader.Texts().first() == large);

    const QString upward = large.left(3 * 1024 * 1024 + 7);
    reader.Socket().sendTextMessage(upward);
    ASSERT_TRUE(SpinUntil([&] { return texts.count() == 1; }, 60s));
    EXPECT_TRUE(texts.at(0).at(2).toString() == upward);
}

TEST(WebSocketServerStartTest, MissingCertificateEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir empty;
    const kalvren::test::WorkingDirectory directory(empty.path());
    EXPECT_EXIT(WebSocketServer(kalvren::config::NetworkServerConfig {}), ::testing::ExitedWithCode(EXIT_FAILURE), "");
}

} // namespace web_socket_server_test
