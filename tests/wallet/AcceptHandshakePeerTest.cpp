#include "wallet/AcceptHandshake.h"

#include "accounts/BitcoinAccount.h"
#include "accounts/EthereumAccount.h"
#include "common/ThreadPool.h"
#include "currency/CurrencyCatalogue.h"
#include "database/DatabaseOrderStore.h"
#include "electrum/ElectrumObserver.h"
#include "ethereum/EthereumObserver.h"
#include "keys/KeyGenerator.h"
#include "orderservice/OrderServiceClient.h"
#include "swapprocessor/SwapProcessor.h"
#include "wallet/SwapAbilityChecker.h"
#include "wallet/TradingDesk.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/OrderBookTestClient.h"
#include "support/OrderServerProcess.h"
#include "support/TemporaryDatabase.h"

#include "generic-p2p-message.pb.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The accept handshake of an installation in this process, through the order-book server
// program, with raw clients of the server as the other side: the makers it asks and the takers
// who ask it. Its waits move only when the test moves them.
namespace accept_handshake_peer_test {

using kalvren::orderservice::OrderServiceClient;
using kalvren::orderservice::order::Order;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using kalvren::peertopeer::protocol::OrderConfirm;
using kalvren::test::OrderBookTestClient;
using kalvren::test::SpinUntil;
using kalvren::wallet::AcceptHandshake;
using kalvren::wallet::HandshakeTimers;
using Outcome = AcceptHandshake::Outcome;
using namespace std::chrono_literals;

constexpr auto kEventWait = 60s;

// The test's time: alarms ring when Advance passes them.
struct ManualTime {
    struct Alarm {
        HandshakeTimers::Clock::time_point due;
        QPointer<QObject> handle;
        std::function<void()> ring;
    };

    void Advance(std::chrono::milliseconds step)
    {
        now += step;
        std::vector<Alarm> due;
        for (auto alarm = alarms.begin(); alarm != alarms.end();) {
            if (alarm->due <= now) {
                due.push_back(std::move(*alarm));
                alarm = alarms.erase(alarm);
            } else {
                ++alarm;
            }
        }
        for (const Alarm& alarm : due) {
            if (alarm.handle)
                alarm.ring();
        }
    }

    HandshakeTimers::Clock::time_point now {};
    std::vector<Alarm> alarms;
};

class ManualTimers : public HandshakeTimers {
public:
    explicit ManualTimers(ManualTime& time)
        : m_time(time)
    {
    }
    Clock::time_point Now() const override { return m_time.now; }
    std::unique_ptr<QObject> Alarm(std::chrono::milliseconds wait, std::function<void()> ring) override
    {
        auto handle = std::make_unique<QObject>();
        m_time.alarms.push_back({ m_time.now + wait, handle.get(), std::move(ring) });
        return handle;
    }

private:
    ManualTime& m_time;
};

GenericP2pMessage Confirm(kalvren::peertopeer::protocol::OrderConfirmAction action, const std::string& messageId,
    const std::string& orderId, bool success)
{
    GenericP2pMessage message;
    message.set_message_id(QUuid::createUuid().toString().toStdString());
    message.set_message_type(kalvren::peertopeer::protocol::order_confirm);
    OrderConfirm* confirm = message.mutable_order_confirm();
    confirm->set_message_id(messageId);
    confirm->set_action(action);
    confirm->set_success(success);
    confirm->set_order_id(orderId);
    return message;
}

// The order confirmations the server relayed to `client` so far.
std::vector<OrderConfirm> Confirms(const OrderBookTestClient& client)
{
    std::vector<OrderConfirm> confirms;
    for (const GenericP2pMessage& message : client.RelayedMessages()) {
        if (message.has_order_confirm())
            confirms.push_back(message.order_confirm());
    }
    return confirms;
}

// This installation: client, processor, checker (whose funds the test sets), desk and the
// handshake, on the server's book; no chain is reached.
class AcceptHandshakePeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x37)));
    }

    AcceptHandshakePeerTest()
        : bitcoin_(*kalvren::core::GetCurrencyUnitFromCode("BTC"), true, &electrum_, pool_)
        , ether_(*kalvren::core::GetCurrencyUnitFromCode("ETH"), true, &ethereum_, pool_)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(database_.Create());
        client_ = std::make_unique<OrderServiceClient>(&configurator_, &signalsParent_);
        client_->SetOrderStore(std::make_shared<kalvren::core::database::DatabaseOrderStore>());
        processor_ = std::make_unique<kalvren::swapprocessor::SwapProcessor>(
            std::vector<kalvren::core::api::Account*> { &bitcoin_, &ether_ }, client_.get(), pool_, nullptr, nullptr);
        checker_ = std::make_unique<kalvren::wallet::SwapAbilityChecker>(
            std::vector<kalvren::core::api::CurrencyUnit> { bitcoin_.GetCurrencyUnit(), ether_.GetCurrencyUnit() },
            [this](kalvren::wallet::Role, const Order&, const kalvren::core::api::CurrencyUnit&) {
                kalvren::wallet::AccountFunds funds;
                if (funded_)
                    funds.balance.confirmed = std::numeric_limits<uint256_t>::max();
                return std::optional(funds);
            });
        desk_ = std::make_unique<kalvren::wallet::TradingDesk>(*client_, *processor_, *checker_, true);
        handshake_ = std::make_unique<AcceptHandshake>(
            *client_, *desk_, *checker_, std::make_unique<ManualTimers>(time_));
        QObject::connect(handshake_.get(), &AcceptHandshake::AcceptEnded, &signalsParent_,
            [this](const Order&, Outcome outcome) { outcomes_.push_back(outcome); });
        QObject::connect(handshake_.get(), &AcceptHandshake::TakerRefused, &signalsParent_,
            [this](const Order& order) { refused_.push_back(order.id); });
        // Connected after the handshake's: once counted, a message has been handled by it.
        QObject::connect(client_->Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage,
            &signalsParent_, [this](const QString&, const GenericP2pMessage& message) {
                if (message.has_order_confirm())
                    ++confirmsIn_;
            });
        client_->Start();
        processor_->Start();
        ASSERT_TRUE(SpinUntil([this] { return client_->IsConnected(); }, kEventWait));
        for (OrderBookTestClient* peer : { &other_, &stranger_ })
            ASSERT_TRUE(peer->Open(server_.Port()));
    }

    void TearDown() override
    {
        handshake_.reset();
        checker_.reset();
        desk_.reset();
        processor_->Stop();
        client_->Stop();
    }

    std::string OurId() const { return client_->NetworkIdentity().id; }

    // Places an order of ours on the book; its id once the book lists it, empty when it never does.
    std::string PlaceOwnOrder()
    {
        desk_->PlaceOrder(kalvren::test::MakeBookOrder("0.5", "10"));
        std::string own;
        SpinUntil(
            [&] {
                const auto mine = client_->GetMyOrders(false, false);
                own = mine.empty() ? std::string() : mine.back().id;
                return !own.empty();
            },
            kEventWait);
        return own;
    }

    // Waits until this installation has handled `count` order confirmations in all; the
    // handshake decides on an answer in the turn after its arrival.
    bool HandledConfirms(int count)
    {
        if (!SpinUntil([&] { return confirmsIn_ >= count; }, kEventWait))
            return false;
        kalvren::test::TurnEventLoop();
        return true;
    }

    kalvren::test::TemporaryDatabase database_ { "accept-handshake-test.db" };
    kalvren::test::OrderServerProcess server_;
    kalvren::test::FixedConfigurator configurator_ { kalvren::config::Config(nlohmann::json {
        { "common", { { "net-type", "testnet" } } },
        { "testnet", { { "servers", { { "order-server", { { "address", server_.Url().toStdString() } } } } } } } }) };
    kalvren::test::FixedConfigurator chains_ { kalvren::config::Config(nlohmann::json::object()) };
    kalvren::electrum::ElectrumObserver electrum_ { &chains_, "bitcoin" };
    kalvren::ethereum::EthereumObserver ethereum_ { &chains_ };
    thread_pool pool_ { 2 };
    kalvren::BitcoinAccount bitcoin_;
    kalvren::EthereumAccount ether_;

    QObject signalsParent_;
    std::atomic<bool> funded_ { true };
    ManualTime time_;
    std::unique_ptr<OrderServiceClient> client_;
    std::unique_ptr<kalvren::swapprocessor::SwapProcessor> processor_;
    std::unique_ptr<kalvren::wallet::SwapAbilityChecker> checker_;
    std::unique_ptr<kalvren::wallet::TradingDesk> desk_;
    std::unique_ptr<AcceptHandshake> handshake_;
    std::vector<Outcome> outcomes_;
    std::vector<std::string> refused_;
    int confirmsIn_ = 0;
    // The raw client that plays the maker or the taker, and one that has no part in it.
    OrderBookTestClient other_;
    OrderBookTestClient stranger_;
};

enum class MakerAnswer { Yes, No, Silent, FromAStranger, ForAnotherOrder };

// We take the other client's order: only our yes and the maker's, within the wait, send the
// accept; every other end is told as it is, and an answer that is not the maker's to our
// request changes nothing, nor does one that comes after the wait.
TEST_F(AcceptHandshakePeerTest, TheTakersHandshakeTable)
{
    const auto wait = AcceptHandshake::kAnswerWait;
    const struct {
        const char* name;
        bool funded;
        MakerAnswer answer;
        Outcome outcome;
    } rows[] = {
        { "both say yes", true, MakerAnswer::Yes, Outcome::Accepted },
        { "the maker says no", true, MakerAnswer::No, Outcome::MakerRefused },
        { "the own check says no", false, MakerAnswer::Yes, Outcome::OwnRefusal },
        { "the maker is silent", true, MakerAnswer::Silent, Outcome::TimedOut },
        { "a stranger answers for the maker", true, MakerAnswer::FromAStranger, Outcome::TimedOut },
        { "the maker answers for another order", true, MakerAnswer::ForAnotherOrder, Outcome::TimedOut },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        funded_ = row.funded;
        const std::optional<std::string> id = other_.PlaceOrder(kalvren::test::MakeBookOrder("0.01", "0.5"));
        ASSERT_TRUE(id);
        Order order;
        ASSERT_TRUE(SpinUntil([&] { return client_->FindOrder(*id, order); }, kEventWait));
        outcomes_.clear();
        const std::size_t asked = Confirms(other_).size();

        ASSERT_EQ(handshake_->Accept(order), AcceptHandshake::Start::Started);
        EXPECT_EQ(handshake_->Accept(order), AcceptHandshake::Start::Busy) << "one handshake at a time";
        ASSERT_TRUE(SpinUntil([&] { return Confirms(other_).size() > asked; }, kEventWait));
        const OrderConfirm request = Confirms(other_).back();
        EXPECT_EQ(request.action(), kalvren::peertopeer::protocol::request_swap_ability_action);
        EXPECT_EQ(request.order_id(), *id);

        const auto answer = [&](OrderBookTestClient& from, const std::string& orderId, bool yes) {
            const int before = confirmsIn_;
            from.SendPeerMessage(OurId(),
                Confirm(kalvren::peertopeer::protocol::response_swap_ability_action, request.message_id(), orderId, yes));
            ASSERT_TRUE(HandledConfirms(before + 1));
        };
        switch (row.answer) {
        case MakerAnswer::Yes:
        case MakerAnswer::No:
            answer(other_, *id, row.answer == MakerAnswer::Yes);
            break;
        case MakerAnswer::FromAStranger:
            answer(stranger_, *id, true);
            break;
        case MakerAnswer::ForAnotherOrder:
            answer(other_, "another-order", true);
            break;
        case MakerAnswer::Silent:
            break;
        }
        if (row.outcome == Outcome::TimedOut) {
            time_.Advance(wait - 1ms);
            EXPECT_TRUE(outcomes_.empty()) << "still within the wait";
            time_.Advance(1ms);
            // A late yes changes nothing.
            answer(other_, *id, true);
        }
        ASSERT_TRUE(SpinUntil([&] { return !outcomes_.empty(); }, kEventWait));
        EXPECT_EQ(outcomes_, std::vector<Outcome> { row.outcome });
        EXPECT_FALSE(handshake_->IsAccepting());
        if (row.outcome == Outcome::Accepted)
            EXPECT_TRUE(SpinUntil([&] { return processor_->IsAcceptedOrder(*id); }, kEventWait));
        else
            EXPECT_FALSE(processor_->IsAcceptedOrder(*id));
    }
}

TEST_F(AcceptHandshakePeerTest, NothingIsAskedWhileTheServiceIsAway)
{
    const std::optional<std::string> id = other_.PlaceOrder(kalvren::test::MakeBookOrder("0.01", "0.5"));
    ASSERT_TRUE(id);
    Order order;
    ASSERT_TRUE(SpinUntil([&] { return client_->FindOrder(*id, order); }, kEventWait));
    client_->Stop();
    EXPECT_EQ(handshake_->Accept(order), AcceptHandshake::Start::NotConnected);
    EXPECT_FALSE(handshake_->IsAccepting());
}

enum class Funds { Ample, None };

// The other client asks about our own order: our check's answer goes back to that request,
// and a no is told to the user; while we do not answer, a request is left unanswered.
TEST_F(AcceptHandshakePeerTest, TheMakersAnswersTable)
{
    handshake_->AnswerTakers(true);
    const std::string own = PlaceOwnOrder();
    ASSERT_FALSE(own.empty());
    ASSERT_TRUE(other_.AwaitNewOrder(own));

    const struct {
        const char* name;
        std::string orderId;
        bool funded;
        bool success;
        bool toldTheUser;
    } rows[] = {
        { "an own order we can swap", own, true, true, false },
        { "an own order we cannot pay", own, false, false, true },
        { "an order that is not ours", "no-such-order", true, false, false },
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        funded_ = row.funded;
        refused_.clear();
        const std::string messageId = "{request-" + std::to_string(n++) + "}";
        const std::size_t before = Confirms(other_).size();
        other_.SendPeerMessage(
            OurId(), Confirm(kalvren::peertopeer::protocol::request_swap_ability_action, messageId, row.orderId, false));
        ASSERT_TRUE(SpinUntil([&] { return Confirms(other_).size() > before; }, kEventWait));
        const OrderConfirm reply = Confirms(other_).back();
        EXPECT_EQ(reply.action(), kalvren::peertopeer::protocol::response_swap_ability_action);
        EXPECT_EQ(reply.message_id(), messageId);
        EXPECT_EQ(reply.order_id(), row.orderId);
        EXPECT_EQ(reply.success(), row.success);
        EXPECT_EQ(refused_, row.toldTheUser ? std::vector<std::string> { own } : std::vector<std::string> {});
    }

    // Off, a request finds no answer: only the one after it, once on again, is answered.
    handshake_->AnswerTakers(false);
    funded_ = true;
    const std::size_t before = Confirms(other_).size();
    const int handled = confirmsIn_;
    other_.SendPeerMessage(
        OurId(), Confirm(kalvren::peertopeer::protocol::request_swap_ability_action, "{while-off}", own, false));
    ASSERT_TRUE(HandledConfirms(handled + 1));
    handshake_->AnswerTakers(true);
    other_.SendPeerMessage(
        OurId(), Confirm(kalvren::peertopeer::protocol::request_swap_ability_action, "{on-again}", own, false));
    ASSERT_TRUE(SpinUntil([&] { return Confirms(other_).size() > before; }, kEventWait));
    ASSERT_TRUE(other_.Sync());
    EXPECT_EQ(Confirms(other_).size(), before + 1);
    EXPECT_EQ(Confirms(other_).back().message_id(), "{on-again}");
}

// A burst beyond the queue's bound in one turn: the requests past it are dropped unheard. All
// come from one peer for one order, so they share one check, whose answer goes to the latest
// request taken in: the last one the queue had room for.
TEST_F(AcceptHandshakePeerTest, ABurstBeyondTheQueueDropsTheRequestsPastIt)
{
    handshake_->AnswerTakers(true);
    const std::string own = PlaceOwnOrder();
    ASSERT_FALSE(own.empty());
    const std::size_t before = Confirms(other_).size();

    // Straight into the handshake's peer messages, as a flood the server relays in one read.
    const QString peer = QString::fromStdString(other_.Id());
    const auto burst = [](std::size_t n) { return "{burst-" + std::to_string(n) + "}"; };
    for (std::size_t n = 0; n < AcceptHandshake::kMaxQueuedRequests + 40; ++n)
        emit client_->Signals()->NewPointToPointMessage(
            peer, Confirm(kalvren::peertopeer::protocol::request_swap_ability_action, burst(n), own, false));
    // A check that answers while the queue is taken in leaves the next requests a new one; the
    // last check answers the last request taken in.
    const std::string last = burst(AcceptHandshake::kMaxQueuedRequests - 1);
    ASSERT_TRUE(SpinUntil([&] { return Confirms(other_).size() > before && Confirms(other_).back().message_id() == last; },
        kEventWait));
    ASSERT_TRUE(other_.Sync());
    const std::vector<OrderConfirm> answers = Confirms(other_);
    EXPECT_EQ(answers.back().message_id(), last);
    for (std::size_t n = before; n < answers.size(); ++n) {
        EXPECT_TRUE(answers[n].success());
        const std::string& id = answers[n].message_id();
        EXPECT_LT(std::stoul(id.substr(std::string("{burst-").size())), AcceptHandshake::kMaxQueuedRequests) << id;
    }
    EXPECT_LT(answers.size() - before, 40u) << "one check for many requests";
}

} // namespace accept_handshake_peer_test
