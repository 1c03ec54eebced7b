#include "ClientCorePairFixture.h"

#include "orderservice/TransientPayload.h"
#include "swaps/Swap.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace swap_handshake_peer_test {

using kalvren::peertopeer::Swap;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using kalvren::test::ClientCoreProcess;
using kalvren::test::OrderServerProcess;
using kalvren::test::ReadyForDeploy;

constexpr int kResendSecs = 30;

class SwapHandshakePeerTest : public kalvren::test::ClientCorePairTest {
protected:
    // The server again on the same port with the same certificate, as after a restart.
    void RestartServer()
    {
        const quint16 port = server_->Port();
        OrderServerProcess::Options options;
        options.certificate = server_->Certificate();
        options.extraArguments = QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port) };
        server_->Stop();
        server_.reset();
        server_ = std::make_unique<OrderServerProcess>(options);
    }

    // Each side's messages were confirmed by the other.
    void ExpectQueuesConfirmed(const std::string& id)
    {
        EXPECT_TRUE(taker_->WaitFor([&] { return taker_->StoredSwap(id)->send_queue.IsEmpty(); }));
        EXPECT_TRUE(maker_->WaitFor([&] { return maker_->StoredSwap(id)->send_queue.IsEmpty(); }));
    }

    // Waits until the maker has taken the taker's request into its queue of received messages.
    bool AwaitRequestAtMaker()
    {
        return maker_->WaitFor([this] {
            for (const auto& message : maker_->All("message")) {
                if (message.at("type") == kalvren::peertopeer::protocol::swap_request)
                    return true;
            }
            return false;
        });
    }

    void StopProcessor(ClientCoreProcess& client)
    {
        const int before = client.Count("processor-stopped");
        client.Command({ { "command", "stop-processor" } });
        ASSERT_TRUE(client.WaitFor([&] { return client.Count("processor-stopped") > before; }));
    }

    // The maker takes the taker's request in, and answers it only once the server has gone.
    void AnswerRequestWhileTheServerIsAway(const std::string& id)
    {
        ASSERT_NO_FATAL_FAILURE(StopProcessor(*maker_));
        Approve(id);
        ASSERT_TRUE(AwaitRequestAtMaker());
        server_->Stop();
        ASSERT_TRUE(maker_->WaitFor([this] { return maker_->Count("disconnected") > 0; }));
        maker_->Command({ { "command", "start-processor" } });
        ASSERT_TRUE(maker_->AwaitSwap(id, ReadyForDeploy));
    }

    // Both stored swaps are ready for deploy on the same terms.
    void ExpectStoredReadyOnSameTerms(const std::string& id)
    {
        const std::optional<Swap> maker = maker_->StoredSwap(id);
        const std::optional<Swap> taker = taker_->StoredSwap(id);
        ASSERT_TRUE(maker && taker);
        EXPECT_TRUE(ReadyForDeploy(*maker));
        EXPECT_TRUE(ReadyForDeploy(*taker));
        EXPECT_EQ(maker->role, Swap::Role::Maker);
        EXPECT_EQ(taker->role, Swap::Role::Taker);
        kalvren::peertopeer::Communication makerTerms = maker->communication;
        makerTerms.secret_plain = taker->communication.secret_plain;
        EXPECT_EQ(makerTerms, taker->communication);
        EXPECT_TRUE(maker->communication.secret_plain.empty()) << "the secret never leaves the taker";
        EXPECT_EQ(maker->alpha_contract, taker->alpha_contract);
        EXPECT_EQ(maker->beta_contract, taker->beta_contract);
        EXPECT_EQ(maker->alpha_asset, taker->alpha_asset);
        EXPECT_EQ(maker->beta_asset, taker->beta_asset);
    }

};

TEST_F(SwapHandshakePeerTest, AnAcceptedAndApprovedOrderBringsBothSidesToReadyForDeploy)
{
    const std::string id = Handshake();
    ASSERT_FALSE(id.empty());
    ExpectStoredReadyOnSameTerms(id);
    ExpectQueuesConfirmed(id);
}

TEST_F(SwapHandshakePeerTest, AMakerWithoutAnAccountForTheOrderDeclines)
{
    maker_.reset();
    StartMaker(QStringLiteral("BTC"));
    ASSERT_TRUE(maker_->AwaitReady());
    const std::string id = PlaceAndAccept();
    ASSERT_FALSE(id.empty());
    // The desk's check finds no account to receive with and approves nothing; an approval
    // sent past it meets the processor's decline.
    Approve(id);
    ASSERT_TRUE(maker_->WaitFor([this] { return maker_->Count("not-swappable") > 0; }));
    maker_->Command({ { "command", "approve-unchecked" }, { "id", id } });
    const auto declined = [](const Swap& swap) { return swap.error_state; };
    ASSERT_TRUE(maker_->AwaitSwap(id, declined));
    ASSERT_TRUE(taker_->AwaitSwap(id, declined));
    const std::string reason = "Failed to get refund wallet address for beta asset name";
    for (ClientCoreProcess* side : { maker_.get(), taker_.get() }) {
        const std::optional<Swap> stored = side->StoredSwap(id);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->error_state);
        ASSERT_FALSE(stored->logs.empty());
        EXPECT_EQ(stored->logs.back().GetState(), kalvren::peertopeer::SwapLog::Problem);
        EXPECT_EQ(stored->logs.back().GetLog().toStdString(), reason);
    }
}

// The maker's answer is held back (its processor stopped) until the taker's clock has moved
// past the clock check, so the taker cannot take the accept and declines it.
TEST_F(SwapHandshakePeerTest, ATakerThatCannotTakeTheAcceptDeclines)
{
    const std::string id = PlaceAndAccept();
    ASSERT_FALSE(id.empty());
    ASSERT_NO_FATAL_FAILURE(StopProcessor(*maker_));
    Approve(id);
    ASSERT_TRUE(taker_->AwaitSwap(id, [](const Swap& swap) { return swap.state == Swap::State::Starting; }));
    ASSERT_TRUE(AwaitRequestAtMaker());
    taker_->Advance(400);
    maker_->Command({ { "command", "start-processor" } });
    ASSERT_TRUE(taker_->AwaitSwap(id, [](const Swap& swap) { return swap.error_state; }));
    ASSERT_TRUE(maker_->AwaitSwap(id, [](const Swap& swap) { return swap.error_state; }));
    const std::optional<Swap> maker = maker_->StoredSwap(id);
    ASSERT_TRUE(maker);
    EXPECT_EQ(maker->logs.back().GetLog().toStdString(), "Swap accept failed. Swap won't continue");
    const std::optional<Swap> taker = taker_->StoredSwap(id);
    ASSERT_TRUE(taker);
    EXPECT_EQ(taker->logs.back().GetLog().toStdString(), "Swap accept failed. Swap won't continue");
}

// The maker answers the request while the server is away, so its accept is lost; it waits in
// the maker's stored queue and goes again once the resend time has passed.
TEST_F(SwapHandshakePeerTest, AMessageSentWhileTheServerWasAwayIsSentAgainAndConfirmed)
{
    const std::string id = PlaceAndAccept();
    ASSERT_FALSE(id.empty());
    ASSERT_NO_FATAL_FAILURE(AnswerRequestWhileTheServerIsAway(id));
    ASSERT_EQ(maker_->StoredSwap(id)->send_queue.Size(), 1) << "the accept waits for its confirmation";

    RestartServer();
    ASSERT_TRUE(maker_->AwaitReady());
    ASSERT_TRUE(taker_->AwaitReady());
    maker_->Advance(kResendSecs);
    taker_->Advance(kResendSecs);
    ASSERT_TRUE(taker_->AwaitSwap(id, ReadyForDeploy));
    ExpectQueuesConfirmed(id);
    ExpectStoredReadyOnSameTerms(id);
}

// As above, and the maker is killed before its accept got through: the restarted maker goes on
// from its database, answering the taker's resent request without making a second swap.
TEST_F(SwapHandshakePeerTest, AMakerKilledAfterTheRequestGoesOnFromItsDatabase)
{
    const std::string id = PlaceAndAccept();
    ASSERT_FALSE(id.empty());
    ASSERT_NO_FATAL_FAILURE(AnswerRequestWhileTheServerIsAway(id));
    const Swap beforeKill = *maker_->LastSwap(id);
    maker_->Kill();

    RestartServer();
    StartMaker();
    ASSERT_TRUE(maker_->AwaitReady());
    EXPECT_EQ(maker_->Last("loaded").at("in_progress"), 1);
    ASSERT_TRUE(taker_->AwaitReady());
    maker_->Advance(kResendSecs);
    taker_->Advance(kResendSecs);
    ASSERT_TRUE(taker_->AwaitSwap(id, ReadyForDeploy));
    ExpectQueuesConfirmed(id);
    ExpectStoredReadyOnSameTerms(id);
    EXPECT_EQ(maker_->StoredSwap(id)->communication, beforeKill.communication) << "the swap was not made again";
}

// A third client knows the order's id from the book and sends what a counterpart would.
TEST_F(SwapHandshakePeerTest, MessagesFromAThirdClientChangeNothing)
{
    const std::string id = Handshake();
    ASSERT_FALSE(id.empty());

    kalvren::test::OrderBookTestClient intruder;
    ASSERT_TRUE(intruder.Open(server_->Port()));
    const auto send = [&](const std::string& to, const GenericP2pMessage& message) {
        const kalvren::orderservice::transient_payload::TransientPayload payload(
            intruder.Id(), to, message.SerializeAsString());
        intruder.Notify("transient", payload);
    };
    GenericP2pMessage decline;
    decline.set_message_id(QUuid::createUuid().toString().toStdString());
    decline.set_message_type(kalvren::peertopeer::protocol::swap_decline);
    decline.mutable_swap_decline()->set_order_id(id);
    decline.mutable_swap_decline()->set_reason("UTC time check failed. Swap won't continue");
    GenericP2pMessage data;
    data.set_message_id(QUuid::createUuid().toString().toStdString());
    data.set_message_type(kalvren::peertopeer::protocol::swap_data);
    *data.mutable_swap_data()
        = taker_->LastSwap(id)->CreateSwapData(kalvren::peertopeer::protocol::fund_exec_action, true);
    // A request for an order the maker did not place: the intruder's own.
    const std::optional<std::string> intruderOrder = intruder.PlaceOrder(kalvren::test::MakeBookOrder("0.02", "1"));
    ASSERT_TRUE(intruderOrder);
    ASSERT_TRUE(maker_->WaitFor([&] { return HasOrder(*maker_, *intruderOrder); }));
    GenericP2pMessage request;
    request.set_message_id(QUuid::createUuid().toString().toStdString());
    request.set_message_type(kalvren::peertopeer::protocol::swap_request);
    *request.mutable_swap_request() = taker_->LastSwap(id)->CreateSwapRequest();
    request.mutable_swap_request()->set_order_id(*intruderOrder);

    for (ClientCoreProcess* victim : { maker_.get(), taker_.get() }) {
        send(victim->Uuid(), decline);
        send(victim->Uuid(), data);
    }
    send(maker_->Uuid(), request);
    // Each is dropped with a log line.
    const QString notCounterpart = QStringLiteral("who is not its counterpart");
    for (ClientCoreProcess* victim : { maker_.get(), taker_.get() })
        ASSERT_TRUE(victim->WaitFor([&] { return victim->LogLines("swaps.log", notCounterpart) == 2; }));
    ASSERT_TRUE(maker_->WaitFor([&] { return maker_->LogLines("swaps.log", "not theirs to start") == 1; }));

    for (ClientCoreProcess* victim : { maker_.get(), taker_.get() }) {
        const std::optional<Swap> stored = victim->StoredSwap(id);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(ReadyForDeploy(*stored));
        EXPECT_TRUE(stored->processed_actions.empty());
        EXPECT_EQ(victim->LastSwap(id)->logs.size(), stored->logs.size());
    }
    EXPECT_FALSE(maker_->StoredSwap(*intruderOrder)) << "no swap for an order the maker did not place";
    EXPECT_TRUE(intruder.Frames("transient").empty()) << "nothing is confirmed to the intruder";
}

} // namespace swap_handshake_peer_test
