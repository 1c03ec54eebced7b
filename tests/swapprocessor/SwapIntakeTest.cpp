#include "swapprocessor/SwapProcessorFixture.h"

#include "accounts/BitcoinAccount.h"
#include "accounts/EthereumAccount.h"
#include "common/Clock.h"
#include "common/ThreadPool.h"
#include "currency/CurrencyCatalogue.h"
#include "database/SqlScopedLock.h"
#include "electrum/ElectrumObserver.h"
#include "ethereum/EthereumObserver.h"
#include "keys/KeyGenerator.h"
#include "swapprocessor/SwapStepDriver.h"

#include "support/ManualClock.h"
#include "support/OrderBookTestClient.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace swap_intake_test {

using kalvren::orderservice::network_identity::NetworkIdentityType;
using kalvren::orderservice::order::Order;
using kalvren::orderservice::order::Participant;
using kalvren::peertopeer::Swap;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using kalvren::test::kPeer;
using kalvren::test::kStranger;
using kalvren::test::SpinUntil;
using namespace std::chrono_literals;

Participant Party(const std::string& id)
{
    Participant party;
    party.id = id;
    party.network_identity = { NetworkIdentityType::order_service, id };
    return party;
}

// A chain that knows only the transactions the test puts on it. A check of the peer's funding
// reads what the chain says of the hash the swap names; a lookup of a hash the chain does not
// know throws, as it does on a real chain. Every call is recorded as "<step> <side> <swap>".
class KnownFundingsChain : public kalvren::swapprocessor::ChainWorker {
public:
    explicit KnownFundingsChain(std::map<std::string, std::int64_t> confirmations)
        : m_confirmations(std::move(confirmations))
    {
    }

    void Run(kalvren::swapprocessor::ChainStep step, const kalvren::swapprocessor::ChainStepCall& call) override
    {
        const bool alpha = call.side == kalvren::swapprocessor::SwapSide::Alpha;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(std::string(kalvren::swapprocessor::ChainStepName(step)) + (alpha ? " alpha " : " beta ")
                + call.swap.id);
        }
        if (step != kalvren::swapprocessor::ChainStep::FundVerify)
            return;
        const std::string& hash = (alpha ? call.swap.alpha_blockchain_state : call.swap.beta_blockchain_state).fund.tx;
        const auto found = m_confirmations.find(hash);
        if (found == m_confirmations.end())
            throw std::runtime_error("transaction not found");
        if (call.swap.SetFundVerified(m_settings, found->second, true))
            call.report(kalvren::peertopeer::protocol::fund_verify_action, true, false);
    }

    std::optional<std::int64_t> ResendFunding(const kalvren::swapprocessor::ChainStepCall&, const nlohmann::json& note) override
    {
        const auto found = m_confirmations.find(note.at("hash").get<std::string>());
        return found == m_confirmations.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
    }

    bool PeerFundingHolds(const kalvren::swapprocessor::ChainStepCall& call) override
    {
        const bool alpha = call.side == kalvren::swapprocessor::SwapSide::Alpha;
        return m_confirmations.count((alpha ? call.swap.alpha_blockchain_state : call.swap.beta_blockchain_state).fund.tx) != 0;
    }

    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    const std::map<std::string, std::int64_t> m_confirmations;
    const kalvren::config::BlockchainSettings m_settings;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// The processor with a Bitcoin and an Ether account, never connected to a chain.
class SwapIntakeTest : public kalvren::test::SwapProcessorFixture {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x42)));
    }

    SwapIntakeTest()
        : bitcoin_(*kalvren::core::GetCurrencyUnitFromCode("BTC"), true, &electrum_, pool_)
        , ether_(*kalvren::core::GetCurrencyUnitFromCode("ETH"), true, &ethereum_, pool_)
    {
        accounts_ = { &bitcoin_, &ether_ };
    }

    // An order of kPeer's as the book shows it, with `taker` as its taker.
    Order BookOrder(const std::string& id, const std::string& maker, const std::string& taker) const
    {
        Order order = kalvren::test::MakeBookOrder("0.01", "0.5");
        order.id = id;
        order.maker = Party(maker);
        order.taker = Party(taker);
        order.is_accepted = true;
        order.is_swapping = true;
        return order;
    }

    static GenericP2pMessage SwapStart(const std::string& orderId, const std::string& takerId)
    {
        GenericP2pMessage message;
        message.set_message_id(QUuid::createUuid().toString().toStdString());
        message.set_message_type(kalvren::peertopeer::protocol::swap_start);
        message.mutable_swap_start()->set_order_id(orderId);
        message.mutable_swap_start()->set_taker_id(takerId);
        return message;
    }

    // The taker's request for `order`, as a taker would make it now.
    static GenericP2pMessage SwapRequest(const Order& order)
    {
        const Swap taker = *Swap::Create(order,
            { "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7",
                "0xab8483f64d9c6d1ecf9b849ae677dd3315835cb2", "0b1d0e2c3f4a5b6c7d8e9f0a1b2c3d4e5f607182",
                "ab8483f64d9c6d1ecf9b849ae677dd3315835cb2" },
            Swap::Role::Taker);
        GenericP2pMessage message;
        message.set_message_id(QUuid::createUuid().toString().toStdString());
        message.set_message_type(kalvren::peertopeer::protocol::swap_request);
        *message.mutable_swap_request() = taker.CreateSwapRequest();
        return message;
    }

    // The messages sent so far of that type.
    std::vector<std::pair<std::string, GenericP2pMessage>> SentOfType(kalvren::peertopeer::protocol::MessageType type)
    {
        std::vector<std::pair<std::string, GenericP2pMessage>> found;
        for (const auto& sent : Sent()) {
            if (sent.second.message_type() == type)
                found.push_back(sent);
        }
        return found;
    }

    // Our own accepted order `id`, and the taker's swap start for it coming back to us.
    void AcceptAndStart(const std::string& id)
    {
        Order accepted = BookOrder(id, kPeer, Own());
        accepted.taker.reset();
        accepted.is_accepted = accepted.is_swapping = false;
        processor_->RememberAcceptedOrder(accepted);
        Announce({ BookOrder(id, kPeer, Own()) });
        Receive(Own(), SwapStart(id, Own()));
    }

    // Our maker swap of `order` after the taker's request, and the taker's swap after our
    // accept: both sides' records once the handshake is done.
    std::pair<Swap, Swap> AgreedSwaps(const Order& order)
    {
        const auto build = [this](const QString& code, const kalvren::core::api::HtlcConstructionData& data)
            -> std::optional<std::string> {
            for (const kalvren::core::api::Account* account : accounts_) {
                if (account->GetCurrencyUnit().code == code)
                    return account->GetHtlcContractCode(data);
            }
            return std::nullopt;
        };
        Swap taker = *Swap::Create(order,
            { "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7",
                "0xab8483f64d9c6d1ecf9b849ae677dd3315835cb2", "0b1d0e2c3f4a5b6c7d8e9f0a1b2c3d4e5f607182",
                "ab8483f64d9c6d1ecf9b849ae677dd3315835cb2" },
            Swap::Role::Taker);
        Swap maker = *Swap::Create(order,
            { ether_.GetAddress(), bitcoin_.GetAddress(), ether_.GetHtlcCompatibleAddress(),
                bitcoin_.GetHtlcCompatibleAddress() },
            Swap::Role::Maker);
        EXPECT_EQ(maker.SwapRequestReceived(taker.CreateSwapRequest(), build), Swap::HandshakeOutcome::Agreed);
        EXPECT_EQ(taker.SwapAcceptReceived(maker.CreateSwapAccept(), build), Swap::HandshakeOutcome::Agreed);
        maker.state = taker.state = Swap::State::ReadyForDeploy;
        return { maker, taker };
    }

    static GenericP2pMessage Envelope(kalvren::peertopeer::protocol::MessageType type)
    {
        GenericP2pMessage message;
        message.set_message_id(QUuid::createUuid().toString().toStdString());
        message.set_message_type(type);
        return message;
    }

    bool AwaitStoredSwap(const std::string& id)
    {
        return SpinUntil([&] { return Stored(id).has_value(); }, 10s);
    }

    kalvren::electrum::ElectrumObserver electrum_ { &configurator_, "bitcoin" };
    kalvren::ethereum::EthereumObserver ethereum_ { &configurator_ };
    thread_pool pool_ { 2 };
    kalvren::BitcoinAccount bitcoin_;
    kalvren::EthereumAccount ether_;
};

TEST_F(SwapIntakeTest, OurSwapStartMakesATakerSwapFromTheAcceptedTermsAndSendsTheRequest)
{
    Processor().Start();
    AcceptAndStart("order-1");
    ASSERT_TRUE(SpinUntil([] { return Stored("order-1") && !Stored("order-1")->send_queue.IsEmpty(); }, 10s));
    const Swap swap = *Stored("order-1");
    EXPECT_EQ(swap.role, Swap::Role::Taker);
    EXPECT_EQ(swap.state, Swap::State::Starting);
    EXPECT_EQ(swap.communication.alpha_wallet_refund_identity, bitcoin_.GetAddress());
    EXPECT_EQ(swap.communication.beta_wallet_redeem_identity, ether_.GetAddress());
    ASSERT_TRUE(SpinUntil([&] { return SentCount(kalvren::peertopeer::protocol::swap_request) == 1; }, 10s));
    const auto request = SentOfType(kalvren::peertopeer::protocol::swap_request).front();
    EXPECT_EQ(request.first, kPeer) << "the request goes to the order's maker";
    EXPECT_EQ(request.second.swap_request().secret_hash(), swap.communication.secret_hash);
    ASSERT_EQ(swap.send_queue.Size(), 1);
    EXPECT_EQ(swap.send_queue.Head().message_data().message_id(), request.second.message_id());
}

// Each start below is refused on arrival; a good start after them shows that the processor has
// taken in everything before it.
TEST_F(SwapIntakeTest, ASwapStartIsTakenOnlyFromUsForTheTermsWeAccepted)
{
    Processor().Start();
    Order accepted = BookOrder("changed", kPeer, Own());
    accepted.taker.reset();
    processor_->RememberAcceptedOrder(accepted);
    Order changed = BookOrder("changed", kPeer, Own());
    changed.beta_asset.nominal_amount = "0.4";
    Announce({ changed, BookOrder("not-accepted", kPeer, Own()), BookOrder("from-peer", kPeer, Own()) });

    Receive(Own(), SwapStart("changed", Own()));
    Receive(Own(), SwapStart("not-accepted", Own()));
    processor_->RememberAcceptedOrder(BookOrder("from-peer", kPeer, Own()));
    Receive(kPeer, SwapStart("from-peer", Own()));
    AcceptAndStart("good");
    ASSERT_TRUE(AwaitStoredSwap("good"));
    for (const char* refused : { "changed", "not-accepted", "from-peer" })
        EXPECT_FALSE(Stored(refused)) << refused;
}

TEST_F(SwapIntakeTest, ASwapStartWaitsForItsOrderToShowInTheBook)
{
    auto timing = Fast();
    timing.swap_start_wait = 300ms;
    Processor(timing).Start();

    Order late = BookOrder("late", kPeer, Own());
    processor_->RememberAcceptedOrder(late);
    Receive(Own(), SwapStart("late", Own()));
    Announce({ late });
    ASSERT_TRUE(AwaitStoredSwap("late"));

    Order tooLate = BookOrder("too-late", kPeer, Own());
    processor_->RememberAcceptedOrder(tooLate);
    Receive(Own(), SwapStart("too-late", Own()));
    QElapsedTimer elapsed;
    elapsed.start();
    // The wait is over; the start is gone by the time the order shows.
    ASSERT_TRUE(SpinUntil([&] { return elapsed.elapsed() > 600; }, 2s));
    Announce({ tooLate });
    AcceptAndStart("good");
    ASSERT_TRUE(AwaitStoredSwap("good"));
    EXPECT_FALSE(Stored("too-late"));
}

// The accept is kept in the database: a processor made after a restart still takes the start,
// and forgets the accept once the swap is stored.
TEST_F(SwapIntakeTest, AnAcceptIsRememberedAcrossARestartUntilItsSwapIsStored)
{
    Order accepted = BookOrder("kept", kPeer, Own());
    accepted.taker.reset();
    accepted.is_accepted = accepted.is_swapping = false;
    ASSERT_TRUE(Processor().RememberAcceptedOrder(accepted));
    EXPECT_FALSE(processor_->IsAcceptedOrder("other"));

    Processor().Start();
    ASSERT_TRUE(processor_->IsAcceptedOrder("kept"));
    Announce({ BookOrder("kept", kPeer, Own()) });
    Receive(Own(), SwapStart("kept", Own()));
    ASSERT_TRUE(AwaitStoredSwap("kept"));
    EXPECT_TRUE(SpinUntil([this] { return !processor_->IsAcceptedOrder("kept"); }, 5s));
}

TEST_F(SwapIntakeTest, ARequestIsTakenOnlyForOurOrderFromItsTaker)
{
    Processor().Start();
    Order noTaker = BookOrder("no-taker", Own(), kPeer);
    noTaker.taker.reset();
    Announce({ BookOrder("not-ours", kStranger, kPeer), noTaker, BookOrder("other-taker", Own(), kStranger),
        BookOrder("ours", Own(), kPeer) });

    Receive(kPeer, SwapRequest(BookOrder("not-ours", kStranger, kPeer)));
    Receive(kPeer, SwapRequest(BookOrder("no-taker", Own(), kPeer)));
    Receive(kPeer, SwapRequest(BookOrder("other-taker", Own(), kStranger)));
    Receive(kPeer, SwapRequest(BookOrder("not-in-book", Own(), kPeer)));
    const GenericP2pMessage request = SwapRequest(BookOrder("ours", Own(), kPeer));
    Receive(kPeer, request);
    ASSERT_TRUE(AwaitStoredSwap("ours"));
    for (const char* refused : { "not-ours", "no-taker", "other-taker", "not-in-book" })
        EXPECT_FALSE(Stored(refused)) << refused;

    const Swap swap = *Stored("ours");
    EXPECT_EQ(swap.role, Swap::Role::Maker);
    EXPECT_EQ(swap.state, Swap::State::ReadyForDeploy);
    EXPECT_FALSE(swap.error_state);
    ASSERT_TRUE(SpinUntil([&] { return SentCount(kalvren::peertopeer::protocol::swap_accept) == 1; }, 10s));
    EXPECT_EQ(SentOfType(kalvren::peertopeer::protocol::swap_accept).front().first, kPeer);
    ASSERT_TRUE(SpinUntil([&] { return !SentOfType(kalvren::peertopeer::protocol::message_confirm).empty(); }, 10s));
    const auto confirm = SentOfType(kalvren::peertopeer::protocol::message_confirm).front();
    EXPECT_EQ(confirm.first, kPeer);
    EXPECT_EQ(confirm.second.message_confirm().message_id(), request.message_id());
    EXPECT_NE(confirm.second.message_id(), request.message_id()) << "a confirmation has an id of its own";
}

// One secret, one swap: a request naming the secret hash of a swap of ours, live or finished or
// failed, in any letter case, is declined as invalid terms and takes none of them; a request with
// a hash of its own is accepted beside them.
TEST_F(SwapIntakeTest, ARequestWithASecretHashOfAnotherSwapIsDeclined)
{
    struct Row {
        const char* first;
        Swap::State state;
        bool failed;
        bool upperCase;
    };
    const Row rows[] = {
        { "live", Swap::State::FundSucceed, false, false },
        { "finished", Swap::State::Finished, false, true },
        { "failed", Swap::State::Error, true, false },
    };
    std::vector<std::pair<std::string, std::string>> requests;
    std::vector<Order> book;
    for (const Row& row : rows) {
        Swap first = AgreedSwaps(BookOrder(row.first, Own(), kPeer)).first;
        first.state = row.state;
        first.error_state = row.failed;
        Store(first);
        std::string hash = first.communication.secret_hash;
        if (row.upperCase)
            hash = QString::fromStdString(hash).toUpper().toStdString();
        requests.emplace_back(std::string("second-") + row.first, hash);
        book.push_back(BookOrder(requests.back().first, Own(), kPeer));
    }
    book.push_back(BookOrder("own-hash", Own(), kPeer));
    Announce(book);
    Processor().Start();
    for (const auto& [id, hash] : requests) {
        GenericP2pMessage request = SwapRequest(BookOrder(id, Own(), kPeer));
        request.mutable_swap_request()->set_secret_hash(hash);
        Receive(kPeer, request);
    }
    Receive(kPeer, SwapRequest(BookOrder("own-hash", Own(), kPeer)));

    ASSERT_TRUE(SpinUntil([&] { return SentCount(kalvren::peertopeer::protocol::swap_decline) == 3; }, 10s));
    ASSERT_TRUE(SpinUntil([&] { return SentCount(kalvren::peertopeer::protocol::swap_accept) == 1; }, 10s));
    for (const auto& [id, hash] : requests) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(AwaitStoredSwap(id));
        const Swap second = *Stored(id);
        EXPECT_TRUE(second.error_state);
        EXPECT_TRUE(second.communication.secret_hash.empty()) << "no term of the request was taken";
    }
    for (const auto& declined : SentOfType(kalvren::peertopeer::protocol::swap_decline)) {
        EXPECT_EQ(declined.first, kPeer);
        EXPECT_EQ(declined.second.swap_decline().reason(), Swap::kInvalidTermsReason);
    }
    EXPECT_EQ(SentOfType(kalvren::peertopeer::protocol::swap_accept).front().second.swap_accept().order_id(), "own-hash");
}

// A request that arrives while the stored swaps are still loading waits for them, and then finds
// the stored swap instead of making a second one.
TEST_F(SwapIntakeTest, MessagesWaitForTheStoredSwapsAndNeverMakeASwapTwice)
{
    const Order order = BookOrder("stored", Own(), kPeer);
    Swap stored = *Swap::Create(order, { "a", "b", "c", "d" }, Swap::Role::Maker);
    stored.state = Swap::State::ReadyForDeploy;
    Store(stored);
    Announce({ order });
    const GenericP2pMessage request = SwapRequest(order);
    {
        kalvren::core::database::SqlScopedLock holdTheLoad;
        Create().Start();
        Receive(kPeer, request);
        EXPECT_FALSE(processor_->IsLoaded());
    }
    ASSERT_TRUE(SpinUntil([&] { return !SentOfType(kalvren::peertopeer::protocol::message_confirm).empty(); }, 10s));
    EXPECT_EQ(SentOfType(kalvren::peertopeer::protocol::message_confirm).front().second.message_confirm().message_id(),
        request.message_id());
    EXPECT_TRUE(SentOfType(kalvren::peertopeer::protocol::swap_accept).empty());
    EXPECT_EQ(Stored("stored")->communication, stored.communication);
    EXPECT_EQ(processor_->SwapInProgressCount(), 1);
}


// A swap whose step waits on the network holds up nothing but itself: the other swap goes on
// being stepped, a request naming the waiting swap's secret hash is still declined, and a
// message for the waiting swap is taken in once its step has ended.
TEST_F(SwapIntakeTest, AStepThatWaitsHoldsUpOnlyItsOwnSwap)
{
    const Swap waiting = AgreedSwaps(BookOrder("waiting", Own(), kPeer)).first;
    Store(waiting);
    Store(OwnSwap("going-on", Swap::Role::Taker));
    Announce({ BookOrder("waiting", Own(), kPeer), BookOrder("same-hash", Own(), kPeer) });
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inStep { false };
    std::atomic<int> othersStepped { 0 };
    const auto work = steps_.Run([&](Swap& swap) {
        if (swap.id != "waiting") {
            ++othersStepped;
            return;
        }
        inStep = true;
        released.wait();
    });
    // Ends first, so that a test that fails early lets the step end before the work's end waits for it.
    const auto releaseAtEnd = qScopeGuard([&] {
        if (released.wait_for(0s) != std::future_status::ready)
            release.set_value();
    });
    Processor().Start();
    ASSERT_TRUE(SpinUntil([&] { return inStep.load(); }, 10s));

    const GenericP2pMessage again = SwapRequest(BookOrder("waiting", Own(), kPeer));
    Receive(kPeer, again);
    GenericP2pMessage sameHash = SwapRequest(BookOrder("same-hash", Own(), kPeer));
    sameHash.mutable_swap_request()->set_secret_hash(waiting.communication.secret_hash);
    Receive(kPeer, sameHash);
    const int othersBefore = othersStepped;
    const auto confirmedAgain = [&] {
        const auto confirms = SentOfType(kalvren::peertopeer::protocol::message_confirm);
        return std::any_of(confirms.begin(), confirms.end(),
            [&](const auto& sent) { return sent.second.message_confirm().message_id() == again.message_id(); });
    };
    ASSERT_TRUE(SpinUntil(
        [&] {
            return SentCount(kalvren::peertopeer::protocol::swap_decline) == 1 && othersStepped >= othersBefore + 3;
        },
        10s));
    EXPECT_FALSE(confirmedAgain()) << "the waiting swap's message was taken in during its step";
    EXPECT_EQ(SentOfType(kalvren::peertopeer::protocol::swap_decline).front().second.swap_decline().order_id(), "same-hash");

    release.set_value();
    ASSERT_TRUE(SpinUntil(confirmedAgain, 10s));
}

// The taker's report that it verified our funding lets it redeem: said once, however often the
// report comes again, while every copy is confirmed.
TEST_F(SwapIntakeTest, ARepeatedFundVerificationAllowsTheRedeemOnce)
{
    const Order order = BookOrder("agreed", Own(), kPeer);
    const auto [maker, taker] = AgreedSwaps(order);
    Store(maker);
    Processor().Start();
    GenericP2pMessage report = Envelope(kalvren::peertopeer::protocol::swap_data);
    *report.mutable_swap_data() = taker.CreateSwapData(kalvren::peertopeer::protocol::fund_verify_action, true);
    for (int copy = 0; copy < 3; ++copy) {
        report.set_message_id(QUuid::createUuid().toString().toStdString());
        Receive(kPeer, report);
    }
    ASSERT_TRUE(SpinUntil([&] { return SentCount(kalvren::peertopeer::protocol::message_confirm) == 3; }, 10s));
    int allowed = 0;
    for (const auto& sent : SentOfType(kalvren::peertopeer::protocol::swap_data)) {
        EXPECT_EQ(sent.first, kPeer);
        allowed += sent.second.swap_data().action() == kalvren::peertopeer::protocol::allow_redeem_action ? 1 : 0;
    }
    EXPECT_EQ(allowed, 1);
    EXPECT_TRUE(Stored("agreed")->processed_actions.at(static_cast<int>(Swap::Role::Maker))
                    .count(kalvren::peertopeer::protocol::fund_verify_action));
}

// A peer that speaks is reachable: what it has not confirmed goes to it at once, not at the next
// resend, unless it went moments ago; a stranger's message changes nothing.
TEST_F(SwapIntakeTest, APeerThatSpeaksGetsOurUnconfirmedReportAtOnce)
{
    kalvren::test::ManualClock clock(1800000000);
    auto [maker, taker] = AgreedSwaps(BookOrder("spoken-to", Own(), kPeer));
    maker.send_queue.Enqueue(Queued("{our-funding}", 1800000000 - 100));
    Store(maker);
    const auto headSent = [this] {
        int sent = 0;
        for (const auto& message : SentOfType(kalvren::peertopeer::protocol::swap_data))
            sent += message.second.message_id() == "{our-funding}" ? 1 : 0;
        return sent;
    };
    Processor().Start();
    ASSERT_TRUE(SpinUntil([&] { return headSent() == 1; }, 10s)) << "back after a stop, the head goes at once";

    GenericP2pMessage report = Envelope(kalvren::peertopeer::protocol::swap_data);
    *report.mutable_swap_data() = taker.CreateSwapData(kalvren::peertopeer::protocol::fund_exec_action, true);
    const auto speak = [&](const std::string& source) {
        report.set_message_id(QUuid::createUuid().toString().toStdString());
        Receive(source, report);
    };
    clock.SetSecs(1800000010);
    speak(kPeer);
    ASSERT_TRUE(SpinUntil([&] { return headSent() == 2; }, 10s)) << "the peer spoke ten seconds after the last send";
    const auto confirmsAfter = [this](std::size_t count) {
        return SpinUntil(
            [&] { return SentOfType(kalvren::peertopeer::protocol::message_confirm).size() >= count; }, 10s);
    };
    ASSERT_TRUE(confirmsAfter(1));
    speak(kPeer);
    ASSERT_TRUE(confirmsAfter(2));
    clock.SetSecs(1800000020);
    speak(kStranger);
    ASSERT_TRUE(AwaitSteps(3));
    EXPECT_EQ(headSent(), 2) << "the peer again moments after the send, then a stranger";
    EXPECT_EQ(Stored("spoken-to")->send_queue.Size(), 1);
}

// A taker back after a stop asks its maker for what it lacks with the report the maker acted on
// last (a peer that holds a report for it answers with it at once); one that awaits nothing of
// its peer sends nothing.
TEST_F(SwapIntakeTest, ATakerBackAfterAStopAsksForWhatItLacks)
{
    using Action = kalvren::peertopeer::protocol::SwapDataActionType;
    struct Row {
        const char* id;
        bool ownFundingChecked;
        bool makerFunded;
        std::optional<Action> sent;
    };
    const Row rows[] = {
        { "funding-unchecked", false, false, kalvren::peertopeer::protocol::fund_exec_action },
        { "maker-not-funded", true, false, kalvren::peertopeer::protocol::fund_exec_action },
        { "redeem-not-allowed", true, true, kalvren::peertopeer::protocol::fund_verify_action },
    };
    for (const Row& row : rows) {
        Swap taker = AgreedSwaps(BookOrder(row.id, kPeer, Own())).second;
        taker.alpha_blockchain_state.fund = { std::string(64, 'a'), 0, 0, 1, 1, row.ownFundingChecked };
        if (row.makerFunded)
            taker.beta_blockchain_state.fund = { std::string(64, 'b'), 0, 0, 1, 1, true };
        Store(taker);
    }
    Swap fresh = AgreedSwaps(BookOrder("fresh", kPeer, Own())).second;
    Store(fresh);
    Processor().Start();
    ASSERT_TRUE(SpinUntil([&] { return SentOfType(kalvren::peertopeer::protocol::swap_data).size() >= 3; }, 10s));
    ASSERT_TRUE(AwaitSteps(3));
    std::map<std::string, std::vector<Action>> asked;
    for (const auto& [peer, message] : SentOfType(kalvren::peertopeer::protocol::swap_data)) {
        EXPECT_EQ(peer, kPeer);
        asked[Swap::GetSwapFromSwapData(message.swap_data())->id].push_back(message.swap_data().action());
    }
    for (const Row& row : rows)
        EXPECT_EQ(asked[row.id], std::vector<Action> { *row.sent }) << row.id;
    EXPECT_EQ(asked.count("fresh"), 0U) << "a swap that awaits nothing of its peer asks nothing";
}

// A swap that has left the list (finished) still has its peer's messages confirmed, so that the
// peer stops sending them; a message from anyone else is not.
TEST_F(SwapIntakeTest, MessagesForAFinishedSwapAreConfirmedOnlyToItsCounterpart)
{
    const Order order = BookOrder("finished", Own(), kPeer);
    Swap finished = AgreedSwaps(order).first;
    finished.state = Swap::State::Finished;
    Store(finished);
    Processor().Start();
    GenericP2pMessage decline = Envelope(kalvren::peertopeer::protocol::swap_decline);
    decline.mutable_swap_decline()->set_order_id("finished");
    Receive(kStranger, decline);
    decline.set_message_id(QUuid::createUuid().toString().toStdString());
    Receive(kPeer, decline);
    ASSERT_TRUE(SpinUntil([&] { return !SentOfType(kalvren::peertopeer::protocol::message_confirm).empty(); }, 10s));
    const auto confirms = SentOfType(kalvren::peertopeer::protocol::message_confirm);
    ASSERT_EQ(confirms.size(), 1U);
    EXPECT_EQ(confirms[0].first, kPeer);
    EXPECT_EQ(confirms[0].second.message_confirm().message_id(), decline.message_id());
    EXPECT_EQ(Stored("finished")->logs.size(), finished.logs.size()) << "the finished swap is not changed";
}


// A report of the peer's funding makes us look at once, not at the next pass (an hour away
// here), and only our own lookup decides: the honest report's funding is found and verified with
// the count the chain shows, and our own funding follows in the same step; a report naming a
// transaction the chain does not know, claiming six confirmations and a verified funding,
// leaves its swap where it was.
TEST_F(SwapIntakeTest, APeersReportMakesUsLookAtOnceAndOnlyOurLookupDecides)
{
    const std::string real(64, 'a');
    const std::string madeUp(64, 'b');
    KnownFundingsChain chain({ { real, 1 } });
    kalvren::swapprocessor::SwapStepDriver driver({ &chain, &chain, nullptr });
    const auto stepping = steps_.Then(driver);
    std::map<std::string, GenericP2pMessage> reports;
    for (const auto& [id, hash, claimed] : { std::tuple { "honest", real, 0 }, std::tuple { "hostile", madeUp, 6 } }) {
        auto [maker, taker] = AgreedSwaps(BookOrder(id, Own(), kPeer));
        Store(maker);
        taker.alpha_blockchain_state.fund.tx = hash;
        taker.alpha_blockchain_state.fund.tx_conf = claimed;
        taker.alpha_blockchain_state.fund.verified = claimed > 0;
        GenericP2pMessage report = Envelope(kalvren::peertopeer::protocol::swap_data);
        *report.mutable_swap_data() = taker.CreateSwapData(kalvren::peertopeer::protocol::fund_exec_action, true);
        reports[id] = report;
    }
    auto timing = Fast();
    timing.pass_interval = 1h;
    // Counted from before the start: the first pass may be over before a count taken after it.
    const int beforeStart = steps_.Calls();
    Processor(timing).Start();
    ASSERT_TRUE(SpinUntil([&] { return steps_.Calls() >= beforeStart + 2; }, 10s)) << "the first pass";

    for (const auto& [id, report] : reports)
        Receive(kPeer, report);
    const auto looked = [&](const std::string& id) {
        const std::vector<std::string> calls = chain.Calls();
        return std::find(calls.begin(), calls.end(), "FundVerify alpha " + id) != calls.end();
    };
    ASSERT_TRUE(SpinUntil([&] { return looked("honest") && looked("hostile"); }, 10s));
    ASSERT_TRUE(SpinUntil([] { return Stored("honest")->state == Swap::State::Funding; }, 10s));
    // Each report's swap is stored once the pass that took the report ends, after its lookup.
    ASSERT_TRUE(SpinUntil([&] { return Stored("hostile")->alpha_blockchain_state.fund.tx == madeUp; }, 10s))
        << "kept, to be looked at again";

    const Swap honest = *Stored("honest");
    EXPECT_TRUE(honest.alpha_blockchain_state.fund.verified);
    EXPECT_EQ(honest.alpha_blockchain_state.fund.tx_conf, 1) << "the count our lookup found";
    const Swap hostile = *Stored("hostile");
    EXPECT_FALSE(hostile.alpha_blockchain_state.fund.verified);
    EXPECT_EQ(hostile.alpha_blockchain_state.fund.tx_conf, 0);
    EXPECT_EQ(hostile.state, Swap::State::ReadyForDeploy);
    EXPECT_FALSE(hostile.error_state);
    const std::vector<std::string> calls = chain.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Fund beta honest"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "Fund beta hostile"), calls.end());
    int verifications = 0;
    for (const auto& sent : SentOfType(kalvren::peertopeer::protocol::swap_data)) {
        if (sent.second.swap_data().action() == kalvren::peertopeer::protocol::fund_verify_action) {
            ++verifications;
            EXPECT_EQ(Swap::GetSwapFromSwapData(sent.second.swap_data())->id, "honest");
        }
    }
    EXPECT_EQ(verifications, 1);
}

// A counterparty's report naming its funding; `hash` is the funding it names.
GenericP2pMessage FundingReport(Swap taker, const std::string& hash)
{
    taker.alpha_blockchain_state.fund.tx = hash;
    GenericP2pMessage report;
    report.set_message_type(kalvren::peertopeer::protocol::swap_data);
    *report.mutable_swap_data() = taker.CreateSwapData(kalvren::peertopeer::protocol::fund_exec_action, true);
    return report;
}

// A counterparty floods one swap with 100,000 reports while a pass runs, each naming another
// funding than the one before, so that each changes the swap: every report is taken and
// confirmed, and the swap is stored once, at the end of the pass, as for one report. The
// database itself counts the writes of that swap.
TEST_F(SwapIntakeTest, AFloodOfReportsIsStoredOncePerPass)
{
    constexpr int kReports = 100000;
    const Order order = BookOrder("flooded", Own(), kPeer);
    const auto [maker, taker] = AgreedSwaps(order);
    Store(maker);
    RunSql("CREATE TABLE flood_writes (n INTEGER);");
    RunSql("INSERT INTO flood_writes VALUES (0);");
    RunSql("CREATE TRIGGER flood_updates AFTER UPDATE ON swaps WHEN NEW.order_id = 'flooded' "
           "BEGIN UPDATE flood_writes SET n = n + 1; END;");
    const auto writes = [this] {
        std::optional<int> count;
        {
            QSqlDatabase connection = QSqlDatabase::addDatabase("QSQLITE", "flood-writes");
            connection.setDatabaseName(database_.File());
            QSqlQuery query(connection);
            if (connection.open() && query.exec("SELECT n FROM flood_writes;") && query.next())
                count = query.value(0).toInt();
        }
        QSqlDatabase::removeDatabase("flood-writes");
        return count;
    };
    // The first pass holds in the swap's step until the whole flood has arrived.
    std::atomic<bool> inThePass { false };
    std::atomic<bool> floodSent { false };
    const auto work = steps_.Run([&](Swap&) {
        inThePass = true;
        while (!floodSent)
            std::this_thread::sleep_for(1ms);
    });
    const auto releaseAtEnd = qScopeGuard([&] { floodSent = true; });
    auto timing = Fast();
    timing.pass_interval = 1h;
    Processor(timing).Start();
    ASSERT_TRUE(SpinUntil([&] { return inThePass.load(); }, 10s));

    const GenericP2pMessage reports[] = { FundingReport(taker, std::string(64, 'a')),
        FundingReport(taker, std::string(64, 'b')) };
    for (int index = 0; index < kReports; ++index) {
        GenericP2pMessage report = reports[index % 2];
        report.set_message_id("{flood-" + std::to_string(index) + "}");
        Receive(kPeer, report);
    }
    floodSent = true;
    // Each report is read whole: about a minute for the flood in an instrumented build on a
    // quiet machine, so the deadline is only a net for a hang, with room for a busy one.
    ASSERT_TRUE(SpinUntil(
        [&] { return SentCount(kalvren::peertopeer::protocol::message_confirm) == std::size_t(kReports); },
        300s));
    EXPECT_EQ(writes(), 1) << "one pass, one store of the swap";
    EXPECT_EQ(Stored("flooded")->alpha_blockchain_state.fund.tx, std::string(64, 'b')) << "the last report's";
}

// A report is confirmed to its sender only once the swap that took it is stored: while the
// store fails, the peer hears nothing and goes on sending it; once the swap is stored with what
// the report named, the confirmation goes out. A report that changes nothing is confirmed
// without a store.
TEST_F(SwapIntakeTest, AReportIsConfirmedOnlyOnceTheSwapHoldingItIsStored)
{
    const Order order = BookOrder("unstored", Own(), kPeer);
    const auto [maker, taker] = AgreedSwaps(order);
    Store(maker);
    kalvren::swapprocessor::SwapProcessor& processor = Processor();
    RunSql("ALTER TABLE swaps RENAME TO swaps_away;");
    RunSql("CREATE TABLE swaps (order_id TEXT PRIMARY KEY, json_data TEXT, state INTEGER, CHECK (0));");
    processor.Start();
    GenericP2pMessage report = FundingReport(taker, std::string(64, 'c'));
    report.set_message_id("{unstored-report}");
    Receive(kPeer, report);
    ASSERT_TRUE(AwaitSteps(3));
    EXPECT_TRUE(SentOfType(kalvren::peertopeer::protocol::message_confirm).empty());

    RunSql("DROP TABLE swaps;");
    RunSql("ALTER TABLE swaps_away RENAME TO swaps;");
    ASSERT_TRUE(SpinUntil([&] { return !SentOfType(kalvren::peertopeer::protocol::message_confirm).empty(); }, 10s));
    EXPECT_EQ(SentOfType(kalvren::peertopeer::protocol::message_confirm).front().second.message_confirm().message_id(),
        "{unstored-report}");
    EXPECT_EQ(Stored("unstored")->alpha_blockchain_state.fund.tx, std::string(64, 'c'));

    // The same report again changes nothing: there is nothing to store, and it is confirmed.
    report.set_message_id("{unstored-report-again}");
    Receive(kPeer, report);
    ASSERT_TRUE(SpinUntil([&] { return SentCount(kalvren::peertopeer::protocol::message_confirm) == 2; }, 10s));
    EXPECT_EQ(SentOfType(kalvren::peertopeer::protocol::message_confirm).back().second.message_confirm().message_id(),
        "{unstored-report-again}");
}

} // namespace swap_intake_test
