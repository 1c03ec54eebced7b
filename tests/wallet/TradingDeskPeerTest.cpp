#include "wallet/TradingDesk.h"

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
#include "wallet/AcceptHandshake.h"
#include "wallet/MakerPolicy.h"
#include "wallet/SwapAbilityChecker.h"

#include "support/ClientCoreProcess.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/OrderBookTestClient.h"
#include "support/OrderFlow.h"
#include "support/OrderServerProcess.h"
#include "support/TemporaryDatabase.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace trading_desk_peer_test {

using kalvren::orderservice::OrderServiceClient;
using kalvren::orderservice::order::Order;
using kalvren::peertopeer::Swap;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using kalvren::test::ClientCoreProcess;
using kalvren::test::SpinUntil;
using kalvren::wallet::TradingDesk;
using namespace std::chrono_literals;

// How long a test waits for an event of the service or the peer at most: a net for a test that
// would hang, far above the second or so they take on a busy machine.
constexpr auto kEventWait = 60s;

// This process is one installation, trading through its desk; the other is a client core
// process whose own desk finds ample funds. Both reach the order-book server program; neither
// reaches a chain, so their swaps only exchange messages.
class TradingDeskPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x42)));
    }

    TradingDeskPeerTest()
        : bitcoin_(*kalvren::core::GetCurrencyUnitFromCode("BTC"), true, &electrum_, pool_)
        , ether_(*kalvren::core::GetCurrencyUnitFromCode("ETH"), true, &ethereum_, pool_)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(database_.Create());
        StartServer(true);
    }

    void TearDown() override { Close(); }

    // A server of the network given, with the peer connected to it and our desk opened.
    void StartServer(bool testnet, bool deskTestnet = true)
    {
        Close();
        peer_.reset();
        kalvren::test::OrderServerProcess::Options options;
        options.testnet = testnet;
        server_ = std::make_unique<kalvren::test::OrderServerProcess>(options);
        if (testnet) {
            peer_ = std::make_unique<ClientCoreProcess>(server_->Url(), peerData_.path());
            ASSERT_TRUE(peer_->AwaitReady());
        }
        Open(deskTestnet);
    }

    // Our installation over the same database and identity as before, once connected.
    void Open(bool testnet = true)
    {
        configurator_ = std::make_unique<kalvren::test::FixedConfigurator>(kalvren::config::Config(nlohmann::json {
            { "common", { { "net-type", "testnet" } } },
            { "testnet",
                { { "servers", { { "order-server", { { "address", server_->Url().toStdString() } } } } } } } }));
        client_ = std::make_unique<OrderServiceClient>(configurator_.get(), &signalsParent_);
        client_->SetOrderStore(std::make_shared<kalvren::core::database::DatabaseOrderStore>());
        kalvren::swapprocessor::SwapProcessorTiming timing;
        timing.pass_interval = 50ms;
        processor_ = std::make_unique<kalvren::swapprocessor::SwapProcessor>(
            std::vector<kalvren::core::api::Account*> { &bitcoin_, &ether_ }, client_.get(), pool_, nullptr, nullptr, timing);
        checker_ = std::make_unique<kalvren::wallet::SwapAbilityChecker>(
            std::vector<kalvren::core::api::CurrencyUnit> { bitcoin_.GetCurrencyUnit(), ether_.GetCurrencyUnit() },
            [this](kalvren::wallet::Role, const Order&, const kalvren::core::api::CurrencyUnit&) {
                // A held check waits for the test to let it go, a while at most.
                for (int waited = 0; holdChecks_ && waited < 20000; ++waited)
                    std::this_thread::sleep_for(1ms);
                kalvren::wallet::AccountFunds funds;
                if (funded_)
                    funds.balance.confirmed = std::numeric_limits<uint256_t>::max();
                return std::optional(funds);
            });
        QObject::connect(checker_.get(), &kalvren::wallet::SwapAbilityChecker::Notification, &signalsParent_,
            [this](kalvren::core::api::NotificationType, const QString& text) { warnings_.push_back(text); });
        desk_ = std::make_unique<TradingDesk>(*client_, *processor_, *checker_, testnet);
        Record();
        client_->Start();
        processor_->Start();
        // Nothing is sent before the connection is there.
        ASSERT_TRUE(SpinUntil([this] { return connected_ > 0; }, kEventWait));
    }

    void Close()
    {
        desk_.reset();
        checker_.reset();
        if (processor_)
            processor_->Stop();
        processor_.reset();
        if (client_)
            client_->Stop();
        client_.reset();
        connected_ = disconnected_ = 0;
        created_.clear();
        accepted_.clear();
        approved_.clear();
        acceptDeclined_.clear();
        notSwappable_.clear();
        swaps_.clear();
        swapStarts_ = 0;
    }

    void Record()
    {
        QObject::connect(desk_.get(), &TradingDesk::Connected, [this] { ++connected_; });
        QObject::connect(desk_.get(), &TradingDesk::Disconnected, [this] { ++disconnected_; });
        const auto into = [](std::vector<Order>& orders) { return [&orders](const Order& order) { orders.push_back(order); }; };
        QObject::connect(desk_.get(), &TradingDesk::OrderCreated, into(created_));
        QObject::connect(desk_.get(), &TradingDesk::OrderAccepted, into(accepted_));
        QObject::connect(desk_.get(), &TradingDesk::OrderAcceptApproved, into(approved_));
        QObject::connect(desk_.get(), &TradingDesk::OrderAcceptDeclined, into(acceptDeclined_));
        QObject::connect(desk_.get(), &TradingDesk::NotSwappable, into(notSwappable_));
        QObject::connect(desk_.get(), &TradingDesk::SwapUpdated, [this](const Swap& swap) { swaps_.push_back(swap); });
        QObject::connect(client_->Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage,
            [this](const QString&, const GenericP2pMessage& message) {
                if (message.message_type() == kalvren::peertopeer::protocol::swap_start)
                    ++swapStarts_;
            });
    }

    // Whether the service told `watcher` of the order `id` swapping.
    static bool ShownSwapping(const kalvren::test::OrderBookTestClient& watcher, const std::string& id)
    {
        for (const auto& update : watcher.Frames("update")) {
            for (const auto& order : update.at("params").value("modified_orders", nlohmann::json::array())) {
                if (order.value("id", "") == id && order.value("is_swapping", false))
                    return true;
            }
        }
        return false;
    }

    static bool Holds(const std::vector<Order>& orders, const std::string& id)
    {
        return std::any_of(orders.begin(), orders.end(), [&id](const Order& order) { return order.id == id; });
    }

    // The peer places an order, which our book then shows; its id.
    std::string PeerPlaces()
    {
        const std::string id = kalvren::test::orderflow::Place(*peer_, kalvren::test::MakeBookOrder("0.01", "0.5"));
        EXPECT_TRUE(SpinUntil([&] { return Holds(created_, id); }, kEventWait)) << id;
        return id;
    }

    // Our desk accepts the peer's order; whether the peer saw the accept.
    bool WeAccept(const std::string& id)
    {
        const int before = peer_->Count("accepted");
        return desk_->AcceptOrder(id) && peer_->WaitFor([&] { return peer_->Count("accepted") > before; });
    }

    std::vector<std::string> PeerAccepted() const
    {
        std::vector<std::string> ids;
        for (const auto& event : peer_->All("accepted"))
            ids.push_back(event.at("order").at("id").get<std::string>());
        return ids;
    }

    bool AwaitOwnSwap(const std::string& id, Swap::State state)
    {
        return SpinUntil(
            [&] {
                return std::any_of(swaps_.begin(), swaps_.end(),
                    [&](const Swap& swap) { return swap.id == id && swap.state == state; });
            },
            kEventWait);
    }

    kalvren::test::TemporaryDatabase database_ { "desk-test.db" };
    QTemporaryDir peerData_;
    std::unique_ptr<kalvren::test::OrderServerProcess> server_;
    std::unique_ptr<ClientCoreProcess> peer_;

    kalvren::test::FixedConfigurator chains_ { kalvren::config::Config(nlohmann::json::object()) };
    kalvren::electrum::ElectrumObserver electrum_ { &chains_, "bitcoin" };
    kalvren::ethereum::EthereumObserver ethereum_ { &chains_ };
    thread_pool pool_ { 2 };
    kalvren::BitcoinAccount bitcoin_;
    kalvren::EthereumAccount ether_;

    QObject signalsParent_;
    std::atomic<bool> funded_ { true };
    std::atomic<bool> holdChecks_ { false };
    std::unique_ptr<kalvren::test::FixedConfigurator> configurator_;
    std::unique_ptr<OrderServiceClient> client_;
    std::unique_ptr<kalvren::swapprocessor::SwapProcessor> processor_;
    std::unique_ptr<kalvren::wallet::SwapAbilityChecker> checker_;
    std::unique_ptr<TradingDesk> desk_;

    int connected_ = 0;
    int disconnected_ = 0;
    std::vector<Order> created_;
    std::vector<Order> accepted_;
    std::vector<Order> approved_;
    std::vector<Order> acceptDeclined_;
    std::vector<Order> notSwappable_;
    std::vector<Swap> swaps_;
    std::vector<QString> warnings_;
    int swapStarts_ = 0;
};

TEST_F(TradingDeskPeerTest, AsTakerTheAcceptIsRememberedAndTheApprovalStartsTheSwap)
{
    const std::string id = PeerPlaces();
    EXPECT_FALSE(desk_->ApproveAccept(id)) << "not our order";
    ASSERT_TRUE(WeAccept(id));
    EXPECT_TRUE(processor_->IsAcceptedOrder(id)) << "remembered before the service heard of it";
    EXPECT_FALSE(desk_->AcceptOrder(id)) << "accepted already";

    kalvren::test::orderflow::Approve(*peer_, id);
    ASSERT_TRUE(SpinUntil([&] { return Holds(approved_, id); }, kEventWait));
    ASSERT_TRUE(AwaitOwnSwap(id, Swap::State::ReadyForDeploy));
    EXPECT_EQ(swaps_.back().role, Swap::Role::Taker);
    EXPECT_TRUE(peer_->AwaitSwap(id, kalvren::test::orderflow::ReadyForDeploy));
    EXPECT_FALSE(processor_->IsAcceptedOrder(id)) << "the stored swap holds the terms now";
}

// A second accept of the order while ours is under way (its check running, or sent and not in
// our book yet) is refused at once. Sent, the service would refuse it, and that refusal must not
// cost the first accept its swap.
TEST_F(TradingDeskPeerTest, AnAcceptWhileOursIsUnderWayIsRefusedAndOursStands)
{
    const std::string id = PeerPlaces();
    holdChecks_ = true;
    ASSERT_TRUE(desk_->AcceptOrder(id));
    EXPECT_FALSE(desk_->AcceptOrder(id)) << "our check runs";
    holdChecks_ = false;
    ASSERT_TRUE(peer_->WaitFor([&] { return peer_->Count("accepted") > 0; }));
    EXPECT_FALSE(desk_->AcceptOrder(id)) << "our accept is sent";

    kalvren::test::orderflow::Approve(*peer_, id);
    ASSERT_TRUE(AwaitOwnSwap(id, Swap::State::ReadyForDeploy));
    EXPECT_EQ(PeerAccepted(), std::vector<std::string> { id });
    EXPECT_TRUE(notSwappable_.empty());
}

// The funds check of the markets page's handshake is the accept's only one: its pass lets the
// accept that follows go out unchecked; a refusal, or the pass of another order, leaves the
// accept to check for itself.
TEST_F(TradingDeskPeerTest, AHandshakesPassedCheckIsTheAcceptsOnlyCheck)
{
    int checks = 0;
    QObject::connect(checker_.get(), &kalvren::wallet::SwapAbilityChecker::SwapAbilityChecked, &signalsParent_,
        [&checks] { ++checks; });
    std::vector<std::pair<bool, QUuid>> answers;
    QObject::connect(desk_.get(), &TradingDesk::AcceptChecked, &signalsParent_,
        [&answers](bool available, const QUuid& requestId) { answers.emplace_back(available, requestId); });
    const struct {
        const char* name;
        bool fundedAtTheCheck;
        bool sameOrder;
        int checksOfTheAccept;
    } rows[] = {
        { "passed", true, true, 0 },
        { "refused", false, true, 1 },
        { "another order passed", true, false, 1 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = PeerPlaces();
        Order checked;
        ASSERT_TRUE(client_->FindOrder(row.sameOrder ? id : PeerPlaces(), checked));
        funded_ = row.fundedAtTheCheck;
        const QUuid request = QUuid::createUuid();
        const std::size_t answered = answers.size();
        const int checksBefore = checks;
        desk_->CheckAccept(checked, request);
        ASSERT_TRUE(SpinUntil([&] { return answers.size() > answered && checks > checksBefore; }, kEventWait));
        EXPECT_EQ(answers.back(), std::make_pair(row.fundedAtTheCheck, request));
        EXPECT_FALSE(processor_->IsAcceptedOrder(id)) << "a check alone accepts nothing";

        funded_ = true;
        const int checksOfTheHandshake = checks;
        ASSERT_TRUE(WeAccept(id));
        EXPECT_EQ(checks - checksOfTheHandshake, row.checksOfTheAccept);
        EXPECT_TRUE(processor_->IsAcceptedOrder(id));
    }
    EXPECT_TRUE(notSwappable_.empty());
}

TEST_F(TradingDeskPeerTest, AsMakerOnlyAnAcceptOfOurOwnOrderIsApproved)
{
    desk_->PlaceOrder(kalvren::test::MakeBookOrder("0.01", "0.5"));
    ASSERT_TRUE(SpinUntil([&] { return !created_.empty(); }, kEventWait));
    const std::string id = created_.back().id;
    EXPECT_EQ(created_.back().maker.id, client_->NetworkIdentity().id);
    EXPECT_FALSE(desk_->AcceptOrder(id)) << "our own order";
    EXPECT_FALSE(desk_->ApproveAccept(id)) << "nobody accepted it yet";

    ASSERT_TRUE(peer_->WaitFor([&] { return kalvren::test::orderflow::HasOrder(*peer_, id); }));
    peer_->Command({ { "command", "accept" }, { "id", id } });
    ASSERT_TRUE(SpinUntil([&] { return Holds(accepted_, id); }, kEventWait));
    ASSERT_TRUE(desk_->ApproveAccept(id));
    ASSERT_TRUE(peer_->AwaitSwap(id, kalvren::test::orderflow::ReadyForDeploy));
    ASSERT_TRUE(AwaitOwnSwap(id, Swap::State::ReadyForDeploy));
    EXPECT_EQ(swaps_.back().role, Swap::Role::Maker);
}

// The wallet's own rule as maker, with no screen at all: while its policy lives, a taker's
// question about our order is answered with our check and its accept approved once the check
// passes again; an accept we cannot pay is told as not swappable and never approved.
TEST_F(TradingDeskPeerTest, TheMakerPolicyAnswersAndApprovesWithoutAnyScreen)
{
    kalvren::wallet::AcceptHandshake handshake(*client_, *desk_, *checker_);
    const kalvren::wallet::MakerPolicy policy(*desk_, handshake);
    const struct {
        const char* name;
        bool funded;
    } rows[] = { { "we can pay", true }, { "we cannot pay", false } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        funded_ = row.funded;
        const std::size_t placed = created_.size();
        desk_->PlaceOrder(kalvren::test::MakeBookOrder("0.01", "0.5"));
        ASSERT_TRUE(SpinUntil([&] { return created_.size() > placed; }, kEventWait));
        const std::string id = created_.back().id;
        ASSERT_TRUE(peer_->WaitFor([&] { return kalvren::test::orderflow::HasOrder(*peer_, id); }));
        EXPECT_EQ(peer_->AskSwapAbility(id), std::optional<bool>(row.funded));

        const int approved = peer_->Count("approved");
        peer_->Command({ { "command", "accept" }, { "id", id } });
        ASSERT_TRUE(SpinUntil([&] { return Holds(accepted_, id); }, kEventWait));
        if (row.funded) {
            ASSERT_TRUE(peer_->WaitFor([&] { return peer_->Count("approved") > approved; }));
            EXPECT_EQ(peer_->Last("approved")["order"]["id"], id);
            EXPECT_TRUE(AwaitOwnSwap(id, Swap::State::ReadyForDeploy));
        } else {
            ASSERT_TRUE(SpinUntil([&] { return Holds(notSwappable_, id); }, kEventWait));
            EXPECT_EQ(peer_->Count("approved"), approved);
        }
    }
}

// A failed check sends nothing; a later order with the funds there goes through, and shows the
// service has everything the desk sent before it.
TEST_F(TradingDeskPeerTest, WithoutTheFundsNeitherAcceptNorApprovalIsSent)
{
    funded_ = false;
    const std::string refused = PeerPlaces();
    ASSERT_TRUE(desk_->AcceptOrder(refused));
    ASSERT_TRUE(SpinUntil([&] { return Holds(notSwappable_, refused); }, kEventWait));
    EXPECT_FALSE(processor_->IsAcceptedOrder(refused));
    EXPECT_TRUE(std::any_of(warnings_.begin(), warnings_.end(),
        [](const QString& text) { return text.startsWith("Insufficient funds"); }));

    desk_->PlaceOrder(kalvren::test::MakeBookOrder("0.02", "0.5"));
    ASSERT_TRUE(SpinUntil([&] { return created_.size() >= 2; }, kEventWait));
    const std::string own = created_.back().id;
    ASSERT_TRUE(peer_->WaitFor([&] { return kalvren::test::orderflow::HasOrder(*peer_, own); }));
    peer_->Command({ { "command", "accept" }, { "id", own } });
    ASSERT_TRUE(SpinUntil([&] { return Holds(accepted_, own); }, kEventWait));
    ASSERT_TRUE(desk_->ApproveAccept(own));
    ASSERT_TRUE(SpinUntil([&] { return Holds(notSwappable_, own); }, kEventWait));

    funded_ = true;
    const std::string taken = PeerPlaces();
    ASSERT_TRUE(WeAccept(taken));
    EXPECT_EQ(PeerAccepted(), std::vector<std::string> { taken });
    EXPECT_EQ(peer_->Count("approved"), 0) << "our own order was never approved";
}

TEST_F(TradingDeskPeerTest, ADeclinedAcceptIsForgottenAndTheOrderMayBeAcceptedAgain)
{
    const std::string id = PeerPlaces();
    ASSERT_TRUE(WeAccept(id));
    peer_->Command({ { "command", "decline" }, { "id", id } });
    ASSERT_TRUE(SpinUntil([&] { return Holds(acceptDeclined_, id); }, kEventWait));
    EXPECT_FALSE(processor_->IsAcceptedOrder(id));

    ASSERT_TRUE(WeAccept(id));
    kalvren::test::orderflow::Approve(*peer_, id);
    ASSERT_TRUE(AwaitOwnSwap(id, Swap::State::ReadyForDeploy));
}

// The maker takes its order back while our check runs: the book still shows it when the check
// passes, so the accept goes out and the service refuses it. (Had the book heard of the
// withdrawal first, nothing would have gone out.) Either way the accept is forgotten.
TEST_F(TradingDeskPeerTest, AnAcceptTheServiceRefusedIsForgotten)
{
    kalvren::test::OrderBookTestClient maker;
    ASSERT_TRUE(maker.Open(server_->Port()));
    const std::optional<std::string> id = maker.PlaceOrder(kalvren::test::MakeBookOrder("0.01", "0.5"));
    ASSERT_TRUE(id);
    ASSERT_TRUE(SpinUntil([&] { return Holds(created_, *id); }, kEventWait));

    holdChecks_ = true;
    ASSERT_TRUE(desk_->AcceptOrder(*id));
    const auto withdrawn = maker.AwaitResponse(maker.RequestAsSelf("delete_orders", { { "orders_ids", { *id } } }));
    holdChecks_ = false;
    ASSERT_TRUE(withdrawn && withdrawn->contains("result")) << (withdrawn ? withdrawn->dump() : "no answer");
    ASSERT_TRUE(SpinUntil([&] { return Holds(notSwappable_, *id); }, kEventWait));
    EXPECT_FALSE(processor_->IsAcceptedOrder(*id));
}

// The approval of an accept this desk never sent (another program of the installation sent it)
// starts no swap; the honest one after it does, and its start is the only one.
TEST_F(TradingDeskPeerTest, TheApprovalOfAnAcceptWeNeverMadeStartsNoSwap)
{
    const std::string foreign = PeerPlaces();
    const int before = peer_->Count("accepted");
    client_->AcceptOrder(foreign);
    ASSERT_TRUE(peer_->WaitFor([&] { return peer_->Count("accepted") > before; }));
    kalvren::test::orderflow::Approve(*peer_, foreign);

    const std::string honest = PeerPlaces();
    ASSERT_TRUE(WeAccept(honest));
    kalvren::test::orderflow::Approve(*peer_, honest);
    ASSERT_TRUE(AwaitOwnSwap(honest, Swap::State::ReadyForDeploy));
    EXPECT_EQ(swapStarts_, 1);
    EXPECT_FALSE(Holds(approved_, foreign));
    EXPECT_TRUE(std::none_of(swaps_.begin(), swaps_.end(), [&](const Swap& swap) { return swap.id == foreign; }));
}

// The installation stops after its accept and starts again on the same database; the maker's
// approval then still finds the terms accepted.
TEST_F(TradingDeskPeerTest, AnAcceptSurvivesARestartBeforeTheSwapStart)
{
    const std::string id = PeerPlaces();
    ASSERT_TRUE(WeAccept(id));
    Close();
    Open();
    ASSERT_TRUE(SpinUntil([&] { return Holds(created_, id); }, kEventWait));
    EXPECT_TRUE(client_->IAmAcceptor(id));

    kalvren::test::orderflow::Approve(*peer_, id);
    ASSERT_TRUE(AwaitOwnSwap(id, Swap::State::ReadyForDeploy));
    EXPECT_TRUE(peer_->AwaitSwap(id, kalvren::test::orderflow::ReadyForDeploy));
}

// The maker approves while the taker is away; back, the taker finds its accept swapping.
TEST_F(TradingDeskPeerTest, AnApprovalThatCameWhileWeWereAwayStartsTheSwap)
{
    const std::string id = PeerPlaces();
    ASSERT_TRUE(WeAccept(id));
    kalvren::test::OrderBookTestClient watcher;
    ASSERT_TRUE(watcher.Open(server_->Port()));
    Close();
    kalvren::test::orderflow::Approve(*peer_, id);
    // The service has taken the approval in when it tells its clients of the order swapping.
    ASSERT_TRUE(SpinUntil([&] { return ShownSwapping(watcher, id); }, kEventWait));
    Open();
    EXPECT_TRUE(approved_.empty()) << "the book showed the accept swapping from the start";
    ASSERT_TRUE(AwaitOwnSwap(id, Swap::State::ReadyForDeploy));
    EXPECT_EQ(swapStarts_, 1);
    EXPECT_TRUE(peer_->AwaitSwap(id, kalvren::test::orderflow::ReadyForDeploy));
}

// The service asks every client for its network and keeps only those of its own: the answer
// is the network the desk was given, the wallet's.
TEST_F(TradingDeskPeerTest, TheClientDataAnswerCarriesTheWalletsNetwork)
{
    struct Case {
        bool serverTestnet;
        bool deskTestnet;
    };
    for (const Case& c : { Case { false, false }, Case { true, false }, Case { false, true } }) {
        SCOPED_TRACE(testing::Message() << "server testnet " << c.serverTestnet << ", desk testnet " << c.deskTestnet);
        StartServer(c.serverTestnet, c.deskTestnet);
        if (c.serverTestnet == c.deskTestnet) {
            // Kept: its own order comes back in the book.
            desk_->PlaceOrder(kalvren::test::MakeBookOrder("0.01", "0.5"));
            EXPECT_TRUE(SpinUntil([&] { return !created_.empty(); }, kEventWait));
            EXPECT_EQ(disconnected_, 0);
        } else {
            EXPECT_TRUE(SpinUntil([&] { return disconnected_ > 0; }, kEventWait)) << "a client of another network is let go";
        }
    }
}

} // namespace trading_desk_peer_test
