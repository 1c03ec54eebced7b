// The markets page over a book of kBookOrders orders of one pair from the order-book server
// program, placed by another client. Each figure has "gui_blocked_ms": the longest the GUI
// thread went without turning its event loop, as a 1 ms timer on that thread sees it (target: at
// most 16 ms, one frame), and "gui_busy_ms": the most processor time the thread spent between two
// turns, which leaves out waits for a processor on a loaded machine.
//
// MarketBookShows: from the client's reconnection until the page shows every order with its
// button; the raw baseline is the client alone until it holds the book, then its orders of the
// pair picked out of it. MarketPairFilter: the pair turned round and back by the arrow until
// the page shows the book again; raw: the same two passes over the client's book. MarketBookUpdate:
// one more order placed, from the client's taking in the server's update until the page shows
// it (it keeps up while this stays well under the server's 500 ms tick); raw: the client's
// book filtered by pair once more.
#include "exchange/ExchangeMarketPage.h"
#include "informer/Informer.h"
#include "keys/KeyGenerator.h"
#include "models/OrdersTableModel.h"
#include "orderservice/OrderServiceClient.h"
#include "wallet/Wallet.h"

#include "support/BenchmarkRatios.h"
#include "support/EventLoopMeters.h"
#include "support/GuiGapMeter.h"
#include "support/OncePerRun.h"
#include "support/FixedConfigurator.h"
#include "support/OrderBookTestClient.h"
#include "support/OrderServerProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using kalvren::bench::GuiGapMeter;
using kalvren::bench::OncePerRun;
using kalvren::models::OrdersTableModel;
using kalvren::orderservice::OrderServiceClient;
using kalvren::orderservice::order::Order;

constexpr int kBookOrders = 5000;
constexpr int kOrdersPerRequest = 250;
constexpr int kWaitMs = 120000;

// Each wait turns the loop every millisecond, so that the times measured end with what they wait for.
template <typename Condition> bool TurnUntil(Condition condition, int timeoutMs = kWaitMs)
{
    return kalvren::bench::RunUntil(condition, timeoutMs, 1);
}

kalvren::test::OrderServerProcess::Options Limits()
{
    kalvren::test::OrderServerProcess::Options options;
    options.extraArguments = QStringList { "--max-open-orders", "100000", "--max-orders-per-request",
        QString::number(kOrdersPerRequest), "--max-frames-per-second", "100000", "--max-bytes-per-second",
        "1000000000" };
    return options;
}

// The server with the book, the maker that filled it, and the taker's wallet with its page.
class Market {
public:
    Market()
        : m_server(Limits())
        , m_configurator(kalvren::config::Config(nlohmann::json {
              { "common", { { "net-type", "testnet" } } },
              { "testnet",
                  { { "database-name", "market-bench.db" },
                      { "servers", { { "order-server", { { "address", m_server.Url().toStdString() } } } } } } },
          }))
    {
        if (!kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x6b)))
            throw std::runtime_error("no keys");
        // The wallet keeps its order-service identity in a data folder of its own.
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        if (!m_maker.Open(m_server.Port()))
            throw std::runtime_error("maker not connected");
        for (int placed = 0; placed < kBookOrders; placed += kOrdersPerRequest) {
            nlohmann::json orders = nlohmann::json::array();
            for (int n = placed; n < placed + kOrdersPerRequest; ++n)
                orders.push_back(kalvren::test::MakeBookOrder(
                    "0." + std::to_string(100000 + n), std::to_string(1 + n % 97) + "." + std::to_string(n % 10)));
            m_maker.RequestAsSelf("add_orders", { { "orders", orders } });
        }
        if (!m_maker.Sync())
            throw std::runtime_error("orders not placed");
        // The server's next updates tell the maker of its orders: megabytes its client parses on
        // this thread, which must land in no figure of the page.
        std::size_t heard = 0;
        for (std::size_t updates = 0; heard < static_cast<std::size_t>(kBookOrders); ++updates) {
            const std::optional<nlohmann::json> update = m_maker.AwaitMethod("update", updates);
            if (!update)
                throw std::runtime_error("orders not announced");
            heard += update->at("params").value("new_orders", nlohmann::json::array()).size();
        }
        m_wallet = std::make_unique<kalvren::Wallet>(&m_configurator);
        m_page = std::make_unique<ExchangeMarketPage>(m_wallet.get(), &m_informer);
        m_page->resize(755, 528);
        m_page->show();
        if (!TurnUntil([this] { return Shown(kBookOrders); }))
            throw std::runtime_error("book not shown");
    }

    OrderServiceClient& Client() { return *m_wallet->GetOrderServiceClient(); }
    ExchangeMarketPage& Page() { return *m_page; }
    kalvren::test::OrderBookTestClient& Maker() { return m_maker; }
    const kalvren::test::FixedConfigurator& Configurator() const { return m_configurator; }

    // Whether the page lists `rows` orders at the table's full height, the first in sight with
    // its button.
    bool Shown(int rows) const
    {
        const auto* model = m_page->findChild<OrdersTableModel*>();
        const auto* view = m_page->findChild<QTableView*>("ActiveOrdersTableView");
        return model->rowCount() == rows
            && (rows == 0
                || (view->minimumHeight() >= rows * view->rowHeight(0)
                    && view->indexWidget(model->index(0, OrdersTableModel::ButtonColumn))));
    }

private:
    QTemporaryDir m_dataHome;
    kalvren::test::OrderServerProcess m_server;
    kalvren::test::OrderBookTestClient m_maker;
    kalvren::test::FixedConfigurator m_configurator;
    std::unique_ptr<kalvren::Wallet> m_wallet;
    Informer m_informer;
    std::unique_ptr<ExchangeMarketPage> m_page;
};

Market& TheMarket() { return OncePerRun<Market>(); }

// The orders of the page's first pair, as the raw baselines pick them: BTC paid, ETH received.
int PairOrders(const OrderServiceClient& client)
{
    return static_cast<int>(std::count_if(client.GetOrders().begin(), client.GetOrders().end(), [](const Order& order) {
        return !order.is_accepted && !order.is_swapping && order.alpha_asset.name == "BTC"
            && order.beta_asset.name == "ETH";
    }));
}

void MarketBookShows(benchmark::State& state)
{
    Market& market = TheMarket();
    double blocked = 0;
    double busy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        market.Client().Disconnect();
        if (!TurnUntil([&] { return market.Shown(0); }))
            state.SkipWithError("book not emptied");
        state.ResumeTiming();
        GuiGapMeter meter;
        market.Client().Connect();
        if (!TurnUntil([&] { return market.Shown(kBookOrders); }))
            state.SkipWithError("book not shown");
        blocked = std::max(blocked, meter.LargestMs());
        busy = std::max(busy, meter.LargestCpuMs());
    }
    state.counters["gui_blocked_ms"] = blocked;
    state.counters["gui_busy_ms"] = busy;
    state.SetItemsProcessed(state.iterations() * kBookOrders);
}
BENCHMARK(MarketBookShows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A client of its own beside the wallet's, answering the service's question as the wallet does.
class BareClient {
public:
    BareClient()
        : m_client(const_cast<kalvren::test::FixedConfigurator*>(&TheMarket().Configurator()), &m_parent)
    {
        QObject::connect(m_client.Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewClientDataMessage,
            &m_parent, [this] {
                kalvren::peertopeer::protocol::ClientData data;
                data.set_action(kalvren::peertopeer::protocol::response_client_data_action);
                data.set_is_testnet(true);
                m_client.Send(data);
            });
    }
    ~BareClient() { m_client.Stop(); }
    OrderServiceClient& Client() { return m_client; }

private:
    QObject m_parent;
    OrderServiceClient m_client;
};

void RawMarketBookShows(benchmark::State& state)
{
    BareClient bare;
    double blocked = 0;
    double busy = 0;
    int picked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bare.Client().Disconnect();
        TurnUntil([&] { return bare.Client().GetOrders().empty(); });
        state.ResumeTiming();
        GuiGapMeter meter;
        bare.Client().Connect();
        if (!TurnUntil([&] { return bare.Client().GetOrders().size() == static_cast<std::size_t>(kBookOrders); }))
            state.SkipWithError("book not held");
        picked = PairOrders(bare.Client());
        blocked = std::max(blocked, meter.LargestMs());
        busy = std::max(busy, meter.LargestCpuMs());
    }
    if (picked != kBookOrders)
        state.SkipWithError("orders of the pair missing");
    state.counters["gui_blocked_ms"] = blocked;
    state.counters["gui_busy_ms"] = busy;
    state.SetItemsProcessed(state.iterations() * kBookOrders);
}
BENCHMARK(RawMarketBookShows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void MarketPairFilter(benchmark::State& state)
{
    Market& market = TheMarket();
    auto* arrow = market.Page().findChild<QWidget*>("ArrowIcon");
    double blocked = 0;
    double busy = 0;
    for (auto _ : state) {
        GuiGapMeter meter;
        for (int turn = 0; turn < 2; ++turn) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(arrow, &press);
            if (!TurnUntil([&] { return market.Shown(turn == 0 ? 0 : kBookOrders); }))
                state.SkipWithError("pair not shown");
        }
        blocked = std::max(blocked, meter.LargestMs());
        busy = std::max(busy, meter.LargestCpuMs());
    }
    state.counters["gui_blocked_ms"] = blocked;
    state.counters["gui_busy_ms"] = busy;
}
BENCHMARK(MarketPairFilter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void RawMarketPairFilter(benchmark::State& state)
{
    OrderServiceClient& client = TheMarket().Client();
    for (auto _ : state) {
        int picked = 0;
        for (int turn = 0; turn < 2; ++turn)
            picked += PairOrders(client);
        benchmark::DoNotOptimize(picked);
    }
}
BENCHMARK(RawMarketPairFilter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void MarketBookUpdate(benchmark::State& state)
{
    Market& market = TheMarket();
    QElapsedTimer sinceUpdate;
    QObject receiver;
    QObject::connect(&market.Client(), &OrderServiceClient::OrdersListChanged, &receiver, [&] { sinceUpdate.start(); });
    double blocked = 0;
    double busy = 0;
    int rows = market.Page().findChild<OrdersTableModel*>()->rowCount();
    for (auto _ : state) {
        GuiGapMeter meter;
        sinceUpdate.invalidate();
        market.Maker().RequestAsSelf("add_orders", { { "orders", { kalvren::test::MakeBookOrder("0.2", "3") } } });
        ++rows;
        if (!TurnUntil([&] { return market.Shown(rows); }))
            state.SkipWithError("update not shown");
        state.SetIterationTime(sinceUpdate.isValid() ? static_cast<double>(sinceUpdate.nsecsElapsed()) / 1e9 : 0);
        blocked = std::max(blocked, meter.LargestMs());
        busy = std::max(busy, meter.LargestCpuMs());
    }
    state.counters["gui_blocked_ms"] = blocked;
    state.counters["gui_busy_ms"] = busy;
}
BENCHMARK(MarketBookUpdate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void RawMarketBookUpdate(benchmark::State& state)
{
    OrderServiceClient& client = TheMarket().Client();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(PairOrders(client));
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(RawMarketBookUpdate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace
