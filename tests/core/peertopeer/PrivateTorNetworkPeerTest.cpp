/*
 * Runs two peer-to-peer services against each other, each behind its own Tor process on a private
 * network, and checks that one message arrives in each direction and that no process outlives the
 * run. OnionPeer joins a TorService and a PeerToPeerService through a shared port and collects
 * what their signals report in plain members, which the test polls with SpinUntil. The order
 * matters: the network is bootstrapped before the peers are built, and both Tor services are ready
 * before an identity is read, because an identity holds the onion address.
 */
#include "peertopeer/PeerToPeerService.h"
#include "peertopeer/TorService.h"

#include "support/EventLoop.h"
#include "support/LoopbackPorts.h"
#include "support/PrivateTorNetwork.h"
#include "support/ProcessAlive.h"
#include "support/TestFiles.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace private_tor_network_peer_test {

using namespace std::chrono_literals;
using kalvren::peertopeer::PeerToPeerService;
using kalvren::peertopeer::TorService;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using kalvren::test::PrivateTorNetwork;
using kalvren::test::SpinUntil;

// The id is set on the message and on its confirmation, but only the outer one is recorded and
// compared by the receiver.
GenericP2pMessage Message(const std::string& id)
{
    GenericP2pMessage message;
    message.set_message_id(id);
    message.mutable_message_confirm()->set_message_id(id);
    return message;
}

// One client behind its own Tor on the private network: a Tor service with a hidden service
// whose port is where the client's peer-to-peer service listens.
struct OnionPeer {
    explicit OnionPeer(const PrivateTorNetwork& network)
    {
        // The first port is Tor's SOCKS listener. The second is used twice, as HiddenServicePort
        // and as the peer's listening port: with a single number Tor forwards to the same port on
        // the local host, so the two must stay equal.
        const auto ports = kalvren::test::FreeLoopbackPorts(2);
        const QString torrc = folder.filePath("torrc");
        kalvren::test::WriteFile(torrc,
            (network.ClientConfiguration()
                + QStringLiteral("DataDirectory data\nSocksPort %1\nHiddenServiceDir hs\nHiddenServicePort %2\n")
                      .arg(ports[0])
                      .arg(ports[1]))
                .toUtf8());
        tor = std::make_unique<TorService>(kalvren::peertopeer::TorSettings { kalvren::test::InstalledTorProgram(), torrc });
        // The service is a QObject as well: the cast picks the proxy provider.
        peer = std::make_unique<PeerToPeerService>(ports[1], static_cast<kalvren::core::api::IProxyProvider*>(tor.get()));
        // Both handlers hold this object's address, so an OnionPeer has to stay where it was
        // built.
        QObject::connect(tor->ProxySignals(), &kalvren::core::api::IProxyProviderSignals::ProxyReady, tor.get(),
            [this] { ready = true; });
        QObject::connect(peer->Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage,
            peer->Signals(), [this](const QString& from, const GenericP2pMessage& message) {
                received.emplace_back(from, message.message_id());
            });
    }

    QString Onion() const { return tor->GetPublicHostName(); }
    QString Identity() const { return QString::fromStdString(peer->NetworkIdentity().id); }

    // Members go in reverse order, so the folder with Tor's configuration is removed only after
    // the peer and the Tor service are gone.
    QTemporaryDir folder;
    std::unique_ptr<TorService> tor;
    // Goes before the Tor service it uses.
    std::unique_ptr<PeerToPeerService> peer;
    bool ready = false;
    // Sender and message id in order of arrival. The sender is the bare onion name, without the
    // scheme and port that Identity carries.
    std::vector<std::pair<QString, std::string>> received;
};

TEST(PrivateTorNetworkPeerTest, TwoPeersBehindTheirOwnTorExchangeMessagesThroughEachOthersOnionAddress)
{
    QElapsedTimer clock;
    clock.start();
    // Kept outside the inner block, so that the ids are still known once the network and both
    // peers are destroyed.
    std::vector<qint64> started;
    {
        PrivateTorNetwork network;
        QString error;
        ASSERT_TRUE(network.Start(error)) << error.toStdString();
        started = network.ProcessIds();
        ASSERT_TRUE(network.WaitUntilBootstrapped()) << network.Output().toStdString();
        const qint64 networkMs = clock.elapsed();

        OnionPeer maker(network);
        OnionPeer taker(network);
        maker.tor->Start();
        taker.tor->Start();
        ASSERT_TRUE(SpinUntil([&] { return maker.ready && taker.ready; }, 120s));
        started.push_back(maker.tor->ProcessId());
        started.push_back(taker.tor->ProcessId());
        // The clock is never restarted, so each figure counts from the start of the test and
        // includes the phases before it.
        const qint64 onionsMs = clock.elapsed();
        // Each announces its own onion address, at the port its hidden service forwards.
        EXPECT_EQ(maker.Identity(), QStringLiteral("ws://%1:%2").arg(maker.Onion()).arg(maker.peer->Port()));
        EXPECT_EQ(taker.Identity(), QStringLiteral("ws://%1:%2").arg(taker.Onion()).arg(taker.peer->Port()));
        EXPECT_TRUE(maker.Onion().endsWith(".onion"));

        // Only the taker connects. The maker has to allow that identity first, and later sends to
        // the taker's onion name without a ConnectTo of its own.
        maker.peer->AllowPeer(taker.Identity());
        maker.peer->Start();
        taker.peer->Start();
        taker.peer->ConnectTo(maker.Identity());
        // The test does not wait for a connection before either send, so it is left to the
        // services to deliver once the link is up.
        taker.peer->SendTo(maker.Onion(), Message("to-maker"));
        maker.peer->SendTo(taker.Onion(), Message("to-taker"));

        ASSERT_TRUE(SpinUntil([&] { return !maker.received.empty() && !taker.received.empty(); }, 180s));
        // The whole list is compared, so a second copy or a wrong sender fails as well as a wrong
        // id.
        EXPECT_EQ(maker.received, (std::vector<std::pair<QString, std::string>> { { taker.Onion(), "to-maker" } }));
        EXPECT_EQ(taker.received, (std::vector<std::pair<QString, std::string>> { { maker.Onion(), "to-taker" } }));

        const qint64 messagesMs = clock.elapsed();
        RecordProperty("network_bootstrapped_ms", static_cast<int>(networkMs));
        RecordProperty("onion_services_ready_ms", static_cast<int>(onionsMs));
        RecordProperty("messages_exchanged_ms", static_cast<int>(messagesMs));
        std::cout << "private Tor network bootstrapped after " << networkMs << " ms, both onion services ready after "
                  << onionsMs << " ms, messages both ways after " << messagesMs << " ms" << std::endl;
    }
    // The block's end has destroyed the peers and then the network, so the network's processes and
    // both Tor clients must be gone by now.
    for (qint64 pid : started)
        EXPECT_FALSE(kalvren::test::ProcessAlive(pid)) << pid;
}

} // namespace private_tor_network_peer_test
