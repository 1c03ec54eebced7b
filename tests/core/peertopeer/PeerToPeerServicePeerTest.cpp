#include "peertopeer/PeerToPeerConnection.h"
#include "peertopeer/PeerToPeerService.h"

#include "support/EventLoop.h"
#include "support/LogCapture.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace peer_to_peer_service_peer_test {

using namespace std::chrono_literals;
using kalvren::orderservice::network_identity::NetworkIdentityType;
using kalvren::peertopeer::PeerToPeerService;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using kalvren::test::SpinUntil;

GenericP2pMessage Message(const std::string& id)
{
    GenericP2pMessage message;
    message.set_message_id(id);
    message.set_message_type(kalvren::peertopeer::protocol::message_confirm);
    message.mutable_message_confirm()->set_message_id("confirmed-" + id);
    return message;
}

// One service on loopback and what it reported: the messages with their senders, and the
// connections it announced.
struct Peer {
    explicit Peer(const QString& hostSpelling) : host(hostSpelling), service(0)
    {
        QObject::connect(service.Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage,
            service.Signals(), [this](const QString& from, const GenericP2pMessage& message) {
                received.emplace_back(from, message.message_id());
            });
        QObject::connect(service.Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointConnection,
            service.Signals(), [this](const QString& peer, bool incoming) { connections.emplace_back(peer, incoming); });
        service.Start();
        service.SetNetworkIdentity({ NetworkIdentityType::ipv4, Identity().toStdString() });
    }

    QString Identity() const { return QStringLiteral("ws://%1:%2").arg(host).arg(service.Port()); }
    bool Got(const QString& from, const std::string& id) const
    {
        return std::find(received.begin(), received.end(), std::make_pair(from, id)) != received.end();
    }

    QString host;
    PeerToPeerService service;
    std::vector<std::pair<QString, std::string>> received;
    std::vector<std::pair<QString, bool>> connections;
};

// Two services that know each other by different spellings of the loopback host: the taker
// dials the maker, which serves the taker's identity.
class PeerToPeerServicePeerTest : public ::testing::Test {
protected:
    PeerToPeerServicePeerTest()
    {
        maker.service.AllowPeer(taker.Identity());
        taker.service.ConnectTo(maker.Identity());
    }

    kalvren::test::LogCapture logs { kalvren::log::verbose };
    Peer maker { QStringLiteral("127.0.0.1") };
    Peer taker { QStringLiteral("localhost") };
};

TEST_F(PeerToPeerServicePeerTest, MessagesTravelBothWaysAndEachSideNamesTheOtherByItsHost)
{
    taker.service.SendTo("127.0.0.1", Message("to-maker"));
    maker.service.SendTo("localhost", Message("to-taker"));

    ASSERT_TRUE(SpinUntil([&] { return maker.Got("localhost", "to-maker") && taker.Got("127.0.0.1", "to-taker"); }, 20s));
    EXPECT_EQ(maker.connections, (std::vector<std::pair<QString, bool>> { { taker.Identity(), true } }));
    EXPECT_EQ(taker.connections, (std::vector<std::pair<QString, bool>> { { maker.Identity(), false } }));
    // Sent messages wait for their delivery report.
    ASSERT_EQ(taker.service.PendingMessages().size(), 1u);
    EXPECT_TRUE(taker.service.PendingMessages().front().sent);
    emit taker.service.MessageDelivered("to-maker");
    EXPECT_TRUE(taker.service.PendingMessages().empty());
    // A second dial of a connected host opens nothing.
    taker.service.ConnectTo(maker.Identity());
    EXPECT_EQ(taker.service.ConnectionCount(), 1u);
}

TEST_F(PeerToPeerServicePeerTest, InAFullListTheOldestSentMessageMakesRoom)
{
    std::vector<QString> errors;
    QObject::connect(&taker.service, &PeerToPeerService::MessageError, &taker.service,
        [&](const QString& id, const QString&) { errors.push_back(id); });
    for (std::size_t i = 0; i < PeerToPeerService::kMaxPendingMessages; ++i)
        taker.service.SendTo("127.0.0.1", Message(std::to_string(i)));
    ASSERT_TRUE(SpinUntil([&] { return taker.service.PendingMessages().back().sent; }, 20s));

    taker.service.SendTo("127.0.0.1", Message("one more"));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(taker.service.PendingMessages().size(), PeerToPeerService::kMaxPendingMessages);
    EXPECT_EQ(taker.service.PendingMessages().front().message.message_id(), "1");
    EXPECT_EQ(taker.service.PendingMessages().back().message.message_id(), "one more");
    ASSERT_TRUE(SpinUntil([&] { return maker.received.size() == PeerToPeerService::kMaxPendingMessages + 1; }, 20s));
}

TEST_F(PeerToPeerServicePeerTest, APeerThatGoesAwayIsReachedAgainWhenItComesBack)
{
    taker.service.SendTo("127.0.0.1", Message("before"));
    ASSERT_TRUE(SpinUntil([&] { return maker.Got("localhost", "before"); }, 20s));

    maker.service.Stop();
    EXPECT_EQ(maker.service.ConnectionCount(), 0u);
    taker.service.SendTo("127.0.0.1", Message("while-away"));
    kalvren::test::Spin(6s);
    EXPECT_FALSE(taker.service.PendingMessages().back().sent);

    maker.service.Start();
    maker.service.SendTo("localhost", Message("after"));
    ASSERT_TRUE(SpinUntil([&] { return maker.Got("localhost", "while-away") && taker.Got("127.0.0.1", "after"); }, 40s));
    // The connection was reopened, not announced again.
    EXPECT_EQ(taker.connections.size(), 1u);
    EXPECT_TRUE(logs.Lines("peertopeer.log").filter("Reconnect to onion address (outgoing) - " + maker.Identity()).size() > 0);
}

// A raw client of the maker's server with a chosen origin.
class RawPeer {
public:
    RawPeer(const QString& origin, quint16 port) : m_socket(origin)
    {
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }
    QWebSocket& Socket() { return m_socket; }

private:
    QWebSocket m_socket;
};

TEST_F(PeerToPeerServicePeerTest, AStrangerIsClosedWithPolicyViolationAndGetsNoConnection)
{
    ASSERT_TRUE(SpinUntil([&] { return maker.service.ConnectionCount() == 1; }, 5s));
    RawPeer stranger("ws://stranger:1", maker.service.Port());
    bool closed = false;
    QObject::connect(&stranger.Socket(), &QWebSocket::disconnected, [&] { closed = true; });

    ASSERT_TRUE(SpinUntil([&] { return closed; }, 5s));
    EXPECT_EQ(stranger.Socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(maker.service.ConnectionCount(), 1u);
}

TEST_F(PeerToPeerServicePeerTest, MalformedAndOversizedFramesAreDroppedAndWellFormedOnesGoThrough)
{
    const QString origin = QStringLiteral("ws://localhost:9");
    maker.service.AllowPeer(origin);
    RawPeer peer(origin, maker.service.Port());
    ASSERT_TRUE(SpinUntil([&] { return peer.Socket().state() == QAbstractSocket::ConnectedState; }, 5s));

    GenericP2pMessage noPayload;
    noPayload.set_message_id("no-payload");
    for (const QByteArray& frame : { QByteArray("\xff\xff\xff", 3), QByteArray(), QByteArray::fromStdString(noPayload.SerializeAsString()) })
        peer.Socket().sendBinaryMessage(frame);
    peer.Socket().sendTextMessage(QString::fromStdString(Message("as-text").SerializeAsString()));
    peer.Socket().sendBinaryMessage(QByteArray::fromStdString(Message("good").SerializeAsString()));

    ASSERT_TRUE(SpinUntil([&] { return !maker.received.empty(); }, 5s));
    EXPECT_EQ(maker.received, (std::vector<std::pair<QString, std::string>> { { "localhost", "good" } }));
    EXPECT_EQ(logs.Lines("peertopeer.log").filter("Failed to parse incoming peer to peer message").size(), 4);

    // A frame above the bound ends the connection before it is read.
    bool closed = false;
    QObject::connect(&peer.Socket(), &QWebSocket::disconnected, [&] { closed = true; });
    peer.Socket().sendBinaryMessage(QByteArray(16 * 1024 * 1024 + 1, 'x'));
    ASSERT_TRUE(SpinUntil([&] { return closed; }, 10s));
    EXPECT_EQ(peer.Socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_EQ(maker.received.size(), 1u);
}

TEST_F(PeerToPeerServicePeerTest, AnIncomingPeerThatStopsAnsweringPingsIsDropped)
{
    const QString origin = QStringLiteral("ws://silent.test:9");
    maker.service.AllowPeer(origin);
    ASSERT_TRUE(SpinUntil([&] { return maker.service.ConnectionCount() == 1; }, 5s));
    // A peer that completes the handshake and then never reads again, so it answers no ping.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, maker.service.Port());
    ASSERT_TRUE(silent.waitForConnected(5000));
    silent.write(QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: %2\r\n\r\n")
                     .arg(maker.service.Port())
                     .arg(origin)
                     .toLatin1());
    ASSERT_TRUE(SpinUntil([&] { return maker.service.ConnectionCount() == 2; }, 5s));
    EXPECT_TRUE(maker.service.IsHostKnown("silent.test"));

    bool closed = false;
    QObject::connect(&silent, &QTcpSocket::disconnected, [&] { closed = true; });
    ASSERT_TRUE(SpinUntil([&] { return closed; }, 3 * std::chrono::milliseconds(kalvren::peertopeer::PeerToPeerConnection::kPingIntervalMs)));
    EXPECT_FALSE(maker.service.IsHostKnown("silent.test"));
    EXPECT_TRUE(maker.service.IsHostKnown("localhost")) << "the answering peer stays";
}

} // namespace peer_to_peer_service_peer_test
