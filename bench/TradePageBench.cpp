// A taker's flood of swap-ability requests at the trade page: one client of the order-book
// server program sends 2,000 requests back to back, half for the page's own order (which share
// the check running for it) and half for orders the page does not hold (each answered at once).
// The server is started with its per-connection frame limits raised, so that the whole burst
// reaches the wallet; with its defaults one client could send only 50 frames a second. Measured
// from the moment the flood has left the taker until the wallet's accept handshake, which answers
// the takers while the page lives, has taken in its last request. The taker runs on a thread of
// its own, so that only the wallet's and the page's work falls on the GUI thread.
// "gui_blocked_ms" is the longest time the GUI thread went without turning its event loop
// meanwhile (target: at most 16 ms, one frame), "gui_busy_ms" the most processor time the thread
// spent between two turns, which leaves out waits for a processor on a loaded machine, and
// "checks" the wallet checks the flood set off (one at a time for the taker's order: each request
// that comes while one runs joins it).
//
// The raw baseline sends the same flood to the same wallet with the page closed: its order-service
// client takes each relayed message in and hands it to the swap processor, and nobody answers.

#include "../tests/support/EventLoop.h"
#include "../tests/support/FixedConfigurator.h"
#include "../tests/support/OrderBookTestClient.h"
#include "../tests/support/OrderServerProcess.h"
#include "support/GuiGapMeter.h"
#include "support/OncePerRun.h"

#include "exchange/ExchangeTradePage.h"
#include "informer/Informer.h"
#include "keys/KeyGenerator.h"
#include "orderservice/IPeerToPeerProvider.h"
#include "orderservice/OrderServiceClient.h"
#include "wallet/AcceptHandshake.h"
#include "wallet/QuotesManager.h"
#include "wallet/TradingDesk.h"
#include "wallet/Wallet.h"

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kalvren::bench::GuiGapMeter;
using kalvren::bench::OncePerRun;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using namespace std::chrono_literals;

constexpr int kRequests = 2000;

GenericP2pMessage AbilityRequest(const std::string& orderId)
{
    GenericP2pMessage message;
    message.set_message_id(QUuid::createUuid().toString().toStdString());
    message.set_message_type(kalvren::peertopeer::protocol::order_confirm);
    auto* request = message.mutable_order_confirm();
    request->set_message_id(QUuid::createUuid().toString().toStdString());
    request->set_action(kalvren::peertopeer::protocol::request_swap_ability_action);
    request->set_order_id(orderId);
    return message;
}

kalvren::config::Config ServedConfig(const QString& server, const char* database)
{
    return kalvren::config::Config(nlohmann::json {
        { "common", { { "net-type", "testnet" } } },
        { "testnet",
            { { "database-name", database },
                { "servers", { { "order-server", { { "address", server.toStdString() } } } } } } },
    });
}

// A client of the order-book server on a thread of its own.
class TakerThread {
public:
    explicit TakerThread(quint16 port)
    {
        thread_.start();
        context_.moveToThread(&thread_);
        bool open = false;
        Run([&] {
            client_ = std::make_unique<kalvren::test::OrderBookTestClient>();
            open = client_->Open(port);
        });
        if (!open)
            throw std::runtime_error("the taker did not connect");
    }
    ~TakerThread()
    {
        Run([this] { client_.reset(); });
        thread_.quit();
        thread_.wait();
    }

    // Runs `work` with the client on its thread and waits for it.
    template <typename Work> void Run(Work work)
    {
        QMetaObject::invokeMethod(&context_, [&] { work(); }, Qt::BlockingQueuedConnection);
    }
    kalvren::test::OrderBookTestClient& Client() { return *client_; }

private:
    QThread thread_;
    QObject context_;
    std::unique_ptr<kalvren::test::OrderBookTestClient> client_;
};

// The order-book server program, a wallet on it with one own order, the trade page while a
// benchmark shows it, and the flooding taker; made once for the run, gone with the application
// object.
class Installation {
public:
    friend Installation& kalvren::bench::OncePerRun<Installation>();

    // The taker sends the flood to `to` and returns once it has left.
    void Flood(const std::string& to)
    {
        taker_->Run([&] {
            for (int n = 0; n < kRequests; ++n)
                taker_->Client().SendPeerMessage(
                    to, AbilityRequest(n % 2 == 0 ? ownOrder_ : "foreign-" + std::to_string(n)));
        });
    }

    kalvren::Wallet& Wallet() { return *wallet_; }
    int Checks() const { return checks_; }
    // Whether the wallet's accept handshake, which answers the takers while the page lives, has
    // taken in every request that came: its intake timer, its one timer, is idle.
    bool IntakeDone() const
    {
        const auto* intake = wallet_->GetAcceptHandshake()->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        if (intake == nullptr)
            throw std::runtime_error("the accept handshake has no intake timer");
        return !intake->isActive();
    }
    // Opens the trade page, or closes it with false.
    void ShowPage(bool shown)
    {
        page_.reset();
        if (shown)
            page_ = std::make_unique<ExchangeTradePage>(wallet_.get(), quotes_.get(), &informer_);
    }

private:
    Installation()
    {
        if (!kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x42)))
            throw std::runtime_error("no keys");
        // The flood reaches the clients whole.
        kalvren::test::OrderServerProcess::Options options;
        options.extraArguments = QStringList { QStringLiteral("--max-frames-per-second"), QStringLiteral("1000000"),
            QStringLiteral("--max-bytes-per-second"), QStringLiteral("1000000000") };
        server_ = std::make_unique<kalvren::test::OrderServerProcess>(options);

        qputenv("XDG_DATA_HOME", walletHome_.path().toUtf8());
        walletConfigurator_ = std::make_unique<kalvren::test::FixedConfigurator>(
            ServedConfig(server_->Url(), "trade-page-bench.db"));
        wallet_ = std::make_unique<kalvren::Wallet>(walletConfigurator_.get());
        QObject::connect(wallet_.get(), &kalvren::Wallet::SwapAbilityChecked, &signalsParent_, [this] { ++checks_; });
        QuotesServices closed;
        closed.primary = QUrl("https://127.0.0.1:9");
        quotes_ = std::make_unique<QuotesManager>(closed);
        wallet_->OnGuiSetupComplete();

        const auto connected = [this] { return wallet_->GetOrderServiceClient()->IsConnected(); };
        if (!kalvren::test::SpinUntil(connected, 20s))
            throw std::runtime_error("not connected");
        taker_ = std::make_unique<TakerThread>(server_->Port());
        wallet_->GetTradingDesk()->PlaceOrder(kalvren::test::MakeBookOrder("0.5", "10"));
        const auto placed = [this] { return !wallet_->GetOrderServiceClient()->GetMyOrders(false, false).empty(); };
        if (!kalvren::test::SpinUntil(placed, 10s))
            throw std::runtime_error("order not placed");
        ownOrder_ = wallet_->GetOrderServiceClient()->GetMyOrders(false, false).front().id;
        bool seen = false;
        taker_->Run([&] { seen = taker_->Client().AwaitNewOrder(ownOrder_); });
        if (!seen)
            throw std::runtime_error("order not seen");
    }

    ~Installation()
    {
        taker_.reset();
        page_.reset();
        wallet_.reset();
    }

    QObject signalsParent_;
    QTemporaryDir walletHome_;
    std::unique_ptr<kalvren::test::OrderServerProcess> server_;
    std::unique_ptr<kalvren::test::FixedConfigurator> walletConfigurator_;
    std::unique_ptr<kalvren::Wallet> wallet_;
    std::unique_ptr<QuotesManager> quotes_;
    Informer informer_;
    std::unique_ptr<ExchangeTradePage> page_;
    std::unique_ptr<TakerThread> taker_;
    std::string ownOrder_;
    int checks_ = 0;
};

// Counts the peer messages a client announces.
class Arrivals {
public:
    explicit Arrivals(const kalvren::core::api::IPeerToPeerProvider& provider)
    {
        QObject::connect(provider.Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage,
            &receiver_, [this] { ++count_; });
    }
    int Count() const { return count_; }

private:
    QObject receiver_;
    int count_ = 0;
};

void TradePageRequestFlood(benchmark::State& state)
{
    Installation& installation = OncePerRun<Installation>();
    installation.ShowPage(true);
    kalvren::Wallet& wallet = installation.Wallet();
    const std::string maker = wallet.GetOrderServiceClient()->NetworkIdentity().id;
    const Arrivals arrivals(*wallet.GetPeerToPeerProvider());
    double blockedMs = 0;
    double busyMs = 0;
    int checks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int before = arrivals.Count();
        const int checksBefore = installation.Checks();
        installation.Flood(maker);
        state.ResumeTiming();
        GuiGapMeter meter;
        const auto done = [&] { return arrivals.Count() == before + kRequests && installation.IntakeDone(); };
        if (!kalvren::test::SpinUntil(done, 120s)) {
            state.SkipWithError("the flood was not taken in");
            break;
        }
        blockedMs = std::max(blockedMs, meter.LargestMs());
        busyMs = std::max(busyMs, meter.LargestCpuMs());
        // The checks the flood set off answer within a moment; they are not part of its time.
        state.PauseTiming();
        kalvren::test::Spin(1500ms);
        checks = std::max(checks, installation.Checks() - checksBefore);
        state.ResumeTiming();
    }
    state.counters["gui_blocked_ms"] = blockedMs;
    state.counters["gui_busy_ms"] = busyMs;
    state.counters["checks"] = checks;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(TradePageRequestFlood)->Arg(kRequests)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void RawTradePageRequestFlood(benchmark::State& state)
{
    Installation& installation = OncePerRun<Installation>();
    installation.ShowPage(false);
    kalvren::Wallet& wallet = installation.Wallet();
    const std::string maker = wallet.GetOrderServiceClient()->NetworkIdentity().id;
    const Arrivals arrivals(*wallet.GetPeerToPeerProvider());
    double blockedMs = 0;
    double busyMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int before = arrivals.Count();
        installation.Flood(maker);
        state.ResumeTiming();
        GuiGapMeter meter;
        if (!kalvren::test::SpinUntil([&] { return arrivals.Count() == before + kRequests; }, 120s)) {
            state.SkipWithError("the flood did not arrive");
            break;
        }
        blockedMs = std::max(blockedMs, meter.LargestMs());
        busyMs = std::max(busyMs, meter.LargestCpuMs());
    }
    state.counters["gui_blocked_ms"] = blockedMs;
    state.counters["gui_busy_ms"] = busyMs;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RawTradePageRequestFlood)->Arg(kRequests)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
