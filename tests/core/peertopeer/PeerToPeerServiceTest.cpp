#include "peertopeer/PeerToPeerService.h"

#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace peer_to_peer_service_test {

using kalvren::orderservice::network_identity::NetworkIdentityType;
using kalvren::peertopeer::PeerToPeerService;
using kalvren::peertopeer::protocol::GenericP2pMessage;

GenericP2pMessage Message(const std::string& id)
{
    GenericP2pMessage message;
    message.set_message_id(id);
    message.mutable_message_confirm()->set_message_id(id);
    return message;
}

// The ids in the pending list, in order, with a "+" on those marked sent.
std::vector<std::string> Pending(const PeerToPeerService& service)
{
    std::vector<std::string> ids;
    for (const auto& item : service.PendingMessages())
        ids.push_back(item.message.message_id() + (item.sent ? "+" : ""));
    return ids;
}

struct Errors {
    explicit Errors(PeerToPeerService& service)
    {
        QObject::connect(&service, &PeerToPeerService::MessageError, &service,
            [this](const QString& id, const QString& error) { list.push_back((id + ": " + error).toStdString()); });
    }
    std::vector<std::string> list;
};

TEST(PeerToPeerServiceTest, MessagesWaitForTheirPeerAndDeliveryReportsTakeThemOut)
{
    kalvren::test::LogCapture logs { kalvren::log::info };
    PeerToPeerService service(0);
    Errors errors(service);
    for (const char* id : { "a", "b", "a", "c" })
        service.SendTo("nobody", Message(id));
    service.OnSendDataTimer();
    EXPECT_EQ(Pending(service), (std::vector<std::string> { "a", "b", "a", "c" }));

    emit service.MessageDelivered("a");
    emit service.MessageDelivered("unknown");
    emit service.MessageNotDelivered("unknown");
    EXPECT_EQ(Pending(service), (std::vector<std::string> { "b", "a", "c" }));

    // Ten resends are granted; the eleventh report drops every message with that id.
    service.SendTo("nobody", Message("c"));
    for (int resend = 1; resend <= PeerToPeerService::kMaxResends; ++resend) {
        emit service.MessageNotDelivered("c");
        EXPECT_EQ(service.PendingMessages()[2].retries, resend);
    }
    EXPECT_TRUE(errors.list.empty());
    emit service.MessageNotDelivered("c");
    EXPECT_EQ(Pending(service), (std::vector<std::string> { "b", "a" }));
    EXPECT_EQ(errors.list, (std::vector<std::string> { "c: not delivered" }));
    EXPECT_EQ(logs.Lines("peertopeer.log").filter("Attempting to resend swap protocol message to: nobody").size(), 10);
    EXPECT_EQ(logs.Lines("peertopeer.log").filter("Failed to send swap protocol message to: nobody swap failed!").size(), 1);

    EXPECT_TRUE(service.HostHasPendingData("nobody"));
    service.DeletePendingData("nobody");
    EXPECT_FALSE(service.HostHasPendingData("nobody"));
}

TEST(PeerToPeerServiceTest, AMessageForAnUnknownHostExpiresAndTheListIsBounded)
{
    kalvren::test::ManualClock clock;
    PeerToPeerService service(0);
    Errors errors(service);
    service.SendTo("nobody", Message("old"));
    clock.AdvanceSecs(PeerToPeerService::kPendingLifetimeSecs);
    service.SendTo("nobody", Message("new"));
    service.OnSendDataTimer();
    EXPECT_EQ(Pending(service).size(), 2u);

    clock.AdvanceSecs(1);
    service.OnSendDataTimer();
    EXPECT_EQ(Pending(service), (std::vector<std::string> { "new" }));
    EXPECT_EQ(errors.list, (std::vector<std::string> { "old: expired" }));

    for (std::size_t i = 1; i < PeerToPeerService::kMaxPendingMessages; ++i)
        service.SendTo("nobody", Message("fill"));
    service.SendTo("nobody", Message("overflow"));
    EXPECT_EQ(service.PendingMessages().size(), PeerToPeerService::kMaxPendingMessages);
    EXPECT_EQ(errors.list.back(), "overflow: too many messages waiting");
}

// A proxy provider whose readiness the test decides.
class ReadyLaterProvider : public kalvren::core::api::IProxyProvider {
public:
    ReadyLaterProvider() : IProxyProvider(nullptr) {}
    bool InitProxy() override { return true; }
    QNetworkProxy GetNetworkProxy() const override { return {}; }
    QString GetPublicHostName() const override { return host; }
    QString host;
};

TEST(PeerToPeerServiceTest, TheIdentityFollowsTheProvidersHostNameWhenItBecomesReady)
{
    const PeerToPeerService direct(65000);
    EXPECT_EQ(direct.NetworkIdentity().type, NetworkIdentityType::ipv4);
    EXPECT_EQ(direct.NetworkIdentity().id, "0.0.0.0");

    ReadyLaterProvider provider;
    PeerToPeerService service(65000, &provider);
    EXPECT_EQ(service.NetworkIdentity().type, NetworkIdentityType::socks5);
    EXPECT_EQ(service.NetworkIdentity().id, "ws://:65000");
    provider.host = "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvwx.onion";
    emit provider.ProxySignals()->ProxyReady();
    EXPECT_EQ(service.NetworkIdentity().id, "ws://abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvwx.onion:65000");
}

} // namespace peer_to_peer_service_test
