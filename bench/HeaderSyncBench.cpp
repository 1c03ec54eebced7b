// What proving Bitcoin facts costs a wallet, against the test Electrum server over a bcoin regtest
// node mined kBlocks blocks high once per run, the last block holding a payment.
//
// HeaderFirstSync: a header chain with an empty store syncs from the regtest genesis, its
// checkpoint, to the tip, every header checked and written to its file. Beside the time it
// reports "bytes_down" and "bytes_up", what crossed the link per sync (TLS included), and
// "store_bytes", the file it leaves. The raw baseline asks the same "blockchain.block.headers"
// batches and keeps the answers unchecked.
//
// ProvenLookUp/<ms>: one LookUpProven of the payment against the synced chain, on a link that
// holds every byte back <ms> each way (0: loopback through the relay alone). The raw baseline is
// the lookup that takes the server's word: one verbose "blockchain.transaction.get". The proof is
// asked after the verbose form and the history, which go together: on the slow link the ratio
// stays at or below 2, one round trip more.

#include "support/OncePerRun.h"

#include "bitcoin/Script.h"
#include "bitcoin/HeaderRules.h"
#include "common/ThreadPool.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/ProvenTransaction.h"
#include "electrum/RequestBlockHeaders.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "electrum/ScriptHash.h"
#include "spv/HeaderChain.h"

#include "support/BcoinRegtest.h"
#include "support/DelayRelay.h"
#include "support/ElectrumServer.h"
#include "support/FixedConfigurator.h"
#include "support/RegtestKey.h"
#include "support/RegtestMiner.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kalvren::bench::OncePerRun;
using kalvren::bitcoin::HeaderRules;
using kalvren::core::api::INetworkService;
using kalvren::electrum::ElectrumObserver;
using kalvren::spv::HeaderChain;

constexpr std::uint32_t kBlocks = 4000;
constexpr qint64 kConnectWaitMs = 60000;
const char* const kStoreName = "regtest.headers";

// Runs `work` on a thread of its own while this thread's event loop, which the observer's
// socket needs, turns; its result. The loop ends the moment the work does.
template <typename Work> auto OnWorker(Work work)
{
    QEventLoop loop;
    auto result = std::async(std::launch::async, [&] {
        const auto quit = qScopeGuard([&] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
        return work();
    });
    loop.exec();
    return result.get();
}

// The node mined to kBlocks, a payment in its last block, and the server over it.
class RegtestChain {
public:
    RegtestChain()
        : m_miner(m_node)
    {
        m_miner.MineToMaturity();
        const int mined = m_node.GetBlockCount();
        if (mined >= static_cast<int>(kBlocks))
            throw std::runtime_error("the maturity blocks alone reach the bench's height");
        m_miner.Mine(static_cast<int>(kBlocks) - 1 - mined);
        const kalvren::test::RegtestKey payee(0x52);
        const auto script = kalvren::bitcoin::Script::PayWitnessKeyHash(payee.hash);
        m_scriptHash = kalvren::electrum::ScriptHashOf(script.GetBytes());
        m_txid = m_miner.Pay({ kalvren::bitcoin::Output(50000, script) });
        m_miner.Mine(1);
        m_server = std::make_unique<kalvren::test::ElectrumServer>(m_node, QStringLiteral("0.0001"));
    }

    const std::string& Txid() const { return m_txid; }
    const std::string& ScriptHash() const { return m_scriptHash; }
    std::uint16_t ServerPort() const { return m_server->Port(); }

private:
    kalvren::test::BcoinRegtest m_node;
    kalvren::test::RegtestMiner m_miner;
    std::unique_ptr<kalvren::test::ElectrumServer> m_server;
    std::string m_txid;
    std::string m_scriptHash;
};

// A connected observer of the server, through a relay that holds every byte back `latency`
// each way and counts them.
class ServerLink {
public:
    ServerLink(const RegtestChain& chain, std::chrono::milliseconds latency)
        : m_relay(chain.ServerPort(), latency)
        , m_configurator(kalvren::test::FixedConfigurator::WithBitcoinNode(
              QUrl(QStringLiteral("ssl://127.0.0.1:%1").arg(m_relay.Port()))))
        , m_observer(&m_configurator, "bitcoin")
    {
        m_observer.Start();
        QElapsedTimer waited;
        waited.start();
        while (m_observer.GetConnectionState() != INetworkService::ConnectionState::Connected) {
            if (waited.hasExpired(kConnectWaitMs))
                throw std::runtime_error("the observer did not connect");
            QEventLoop loop;
            QObject::connect(&m_observer, &ElectrumObserver::Connected, &loop, &QEventLoop::quit);
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

    ElectrumObserver& Observer() { return m_observer; }
    const kalvren::test::DelayRelay& Relay() const { return m_relay; }

private:
    kalvren::test::DelayRelay m_relay;
    kalvren::test::FixedConfigurator m_configurator;
    ElectrumObserver m_observer;
};

// The run's chain, then its links by latency in milliseconds: the links go first at the end.
RegtestChain& Chain() { return OncePerRun<RegtestChain>(); }

struct Links {
    Links() { Chain(); }
    ServerLink& At(std::int64_t latencyMs)
    {
        auto& link = byLatency[latencyMs];
        if (!link)
            link = std::make_unique<ServerLink>(Chain(), std::chrono::milliseconds(latencyMs));
        return *link;
    }
    std::map<std::int64_t, std::unique_ptr<ServerLink>> byLatency;
};

ServerLink& LinkOf(std::int64_t latencyMs) { return OncePerRun<Links>().At(latencyMs); }

void HeaderFirstSync(benchmark::State& state)
{
    ServerLink& link = LinkOf(0);
    thread_pool pool(1);
    const std::uint64_t downBefore = link.Relay().BytesToClients();
    const std::uint64_t upBefore = link.Relay().BytesToServer();
    qint64 storeBytes = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        HeaderChain chain(HeaderRules::Regtest(), folder.filePath(kStoreName), &link.Observer(), pool);
        if (!OnWorker([&] { return chain.Sync(); }) || chain.TipHeight() != kBlocks) {
            state.SkipWithError("the chain did not reach the node's tip");
            return;
        }
        storeBytes = QFileInfo(folder.filePath(kStoreName)).size();
    }
    const auto perSync = [&](std::uint64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(state.iterations()); };
    state.counters["bytes_down"] = perSync(link.Relay().BytesToClients() - downBefore);
    state.counters["bytes_up"] = perSync(link.Relay().BytesToServer() - upBefore);
    state.counters["store_bytes"] = static_cast<double>(storeBytes);
}
BENCHMARK(HeaderFirstSync)->UseRealTime()->Unit(benchmark::kMillisecond);

void RawHeaderFirstSync(benchmark::State& state)
{
    ElectrumObserver& observer = LinkOf(0).Observer();
    for (auto _ : state) {
        const std::size_t fetched = OnWorker([&] {
            std::vector<kalvren::bitcoin::BlockHeader> headers;
            for (std::uint32_t start = 1;;) {
                const auto answer = observer.SendRequest<kalvren::electrum::BlockHeadersAnswer, RequestBlockHeaders>(
                    start, HeaderChain::kBatch);
                headers.insert(headers.end(), answer.headers.begin(), answer.headers.end());
                if (answer.headers.size() < HeaderChain::kBatch)
                    return headers.size();
                start += HeaderChain::kBatch;
            }
        });
        if (fetched != kBlocks) {
            state.SkipWithError("the server's chain is not the bench's");
            return;
        }
    }
}
BENCHMARK(RawHeaderFirstSync)->UseRealTime()->Unit(benchmark::kMillisecond);

void ProvenLookUp(benchmark::State& state)
{
    ServerLink& link = LinkOf(state.range(0));
    thread_pool pool(1);
    QTemporaryDir folder;
    HeaderChain chain(HeaderRules::Regtest(), folder.filePath(kStoreName), &link.Observer(), pool);
    if (!OnWorker([&] { return chain.Sync(); })) {
        state.SkipWithError("the chain did not sync");
        return;
    }
    bool lied = false;
    for (auto _ : state) {
        const auto found = OnWorker([&] {
            return kalvren::electrum::LookUpProven(
                link.Observer(), chain, Chain().Txid(), Chain().ScriptHash(), [&](const std::string&) { lied = true; });
        });
        if (!found || found->confirmations != 1 || lied) {
            state.SkipWithError("the payment is not proven one block deep");
            return;
        }
    }
}
BENCHMARK(ProvenLookUp)->Arg(0)->Arg(50)->UseRealTime()->Unit(benchmark::kMillisecond);

void RawProvenLookUp(benchmark::State& state)
{
    ElectrumObserver& observer = LinkOf(state.range(0)).Observer();
    for (auto _ : state) {
        const auto found = OnWorker([&] {
            return observer.SendRequest<kalvren::electrum::transaction_verbose::TransactionVerbose,
                RequestTransactionVerboseMessage>(Chain().Txid());
        });
        if (found.confirmations.value_or(0) != 1) {
            state.SkipWithError("the server does not place the payment one block deep");
            return;
        }
    }
}
BENCHMARK(RawProvenLookUp)->Arg(0)->Arg(50)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
