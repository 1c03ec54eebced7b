// What proving Bitcoin facts costs a wallet, against the test Electrum server over a bcoin regtest
// node mined kBlocks blocks high once per run, the last block holding a payment.
//
// HeaderFirstSync: a header chain with an empty store syncs from the regtest genesis, its
// checkpoint, to the tip, every header checked and written to its file. Beside the time it
// reports "bytes_down" and "bytes_up", what crossed the link per sync (TLS included), and
// "store_bytes", the file it leaves. The raw baseline asks the same "blockchain.block.headers"
// batches and keeps the answers unchecked.
//
// HeaderFirstSyncMain: the same at the main network's scale: a chain made for the run, 91,344
// headers from the retarget period of a checkpoint at 839,999 (the built-in one's height) to a tip
// 90,000 above it, every retarget as the main network's rules make it, served by a stand-in
// Electrum server in this process. Its counters: "ratio_to_raw", its time over the raw fetch's
// (RawHeaderFirstSyncMain, the same batches kept unchecked), and "cpu_us_per_header", the CPU
// time of the thread that checks and stores them. HeaderChainStartMain: a chain made over the
// file that sync leaves, on the calling thread (the GUI thread's share at a wallet's start), its
// counter "load_ms" the read of the file on the pool until the chain holds its tip.
//
// ProvenLookUp/<ms>: one LookUpProven of the payment against the synced chain, on a link that
// holds every byte back <ms> each way (0: loopback through the relay alone). The raw baseline is
// the lookup that takes the server's word: one verbose "blockchain.transaction.get". The proof is
// asked for the block the verbose form names: on the slow link the ratio stays at or below 2, one
// round trip more.

#include "support/ElectrumWork.h"
#include "support/OncePerRun.h"

#include "bitcoin/Script.h"
#include "bitcoin/HeaderRules.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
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
#include "support/TestCertificate.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kalvren::bench::OncePerRun;
using kalvren::bench::OnWorker;
using kalvren::bench::StartConnected;
using kalvren::bitcoin::HeaderRules;
using kalvren::electrum::ElectrumObserver;
using kalvren::spv::HeaderChain;

constexpr std::uint32_t kBlocks = 4000;
const char* const kStoreName = "regtest.headers";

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
        m_txid = m_miner.Pay({ kalvren::bitcoin::Output(50000, script) });
        m_miner.Mine(1);
        m_server = std::make_unique<kalvren::test::ElectrumServer>(m_node, QStringLiteral("0.0001"));
    }

    const std::string& Txid() const { return m_txid; }
    std::uint16_t ServerPort() const { return m_server->Port(); }

private:
    kalvren::test::BcoinRegtest m_node;
    kalvren::test::RegtestMiner m_miner;
    std::unique_ptr<kalvren::test::ElectrumServer> m_server;
    std::string m_txid;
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
        StartConnected(m_observer);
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
                    start, HeaderChain::kBatch, kalvren::electrum::HeadersFormOf(observer.AgreedProtocol()));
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

// A chain made to the rules from a checkpoint, its headers as the wire carries them.
class MadeChain {
public:
    static constexpr std::uint32_t kCheckpointHeight = 839999;
    static constexpr std::uint32_t kAboveCheckpoint = 90000;
    static constexpr std::uint32_t kPowLimitBits = 0x207fffff;

    MadeChain()
    {
        const std::uint32_t first = kCheckpointHeight / HeaderRules::kRetargetInterval * HeaderRules::kRetargetInterval;
        const HeaderRules making = HeaderRules::Retargeting(kPowLimitBits, HeaderRules::kRetargetInterval,
            { kCheckpointHeight, {}, std::nullopt });
        const auto at = [&](std::uint32_t height) { return m_headers[height - first]; };
        kalvren::crypto::Hash256 parent {};
        for (std::uint32_t height = first; height <= kCheckpointHeight + kAboveCheckpoint; ++height) {
            kalvren::bitcoin::BlockHeader header;
            header.version = 0x20000000;
            header.prevHash = parent;
            header.merkleRoot = kalvren::crypto::Sha256(reinterpret_cast<const std::uint8_t*>(&height), sizeof height);
            header.time = 1713571767 + (height - first) * HeaderRules::kTargetSpacing;
            header.bits = height <= kCheckpointHeight ? kPowLimitBits : making.RequiredBits(height, header.time, at);
            while (!kalvren::bitcoin::MeetsItsTarget(header))
                ++header.nonce;
            parent = header.Hash();
            m_headers.push_back(header);
        }
        m_rules = making.WithCheckpoint({ kCheckpointHeight, m_headers[kCheckpointHeight - first].Hash(), std::nullopt });
        m_first = first;
    }

    const HeaderRules& Rules() const { return m_rules; }
    std::uint32_t First() const { return m_first; }
    std::uint32_t Tip() const { return m_first + static_cast<std::uint32_t>(m_headers.size()) - 1; }
    // The headers in [start, start + count) as one hex text, fewer past the tip.
    std::string HexOf(std::uint32_t start, std::uint32_t count) const
    {
        std::string hex;
        for (std::uint32_t height = std::max(start, m_first); height < start + count && height <= Tip(); ++height) {
            const auto bytes = m_headers[height - m_first].Serialise();
            hex += kalvren::crypto::EncodeHex({ bytes.begin(), bytes.end() });
        }
        return hex;
    }

private:
    std::vector<kalvren::bitcoin::BlockHeader> m_headers;
    HeaderRules m_rules = HeaderRules::Regtest();
    std::uint32_t m_first = 0;
};

// An Electrum server over TLS that knows only the made chain: its version (protocol 1.4), its tip
// and its headers, in batches of at most 2,016. Runs on the event loop of the thread that made it.
class HeaderStandIn : public QTcpServer {
public:
    explicit HeaderStandIn(const MadeChain& chain) : m_chain(chain), m_certificate(QStringLiteral("header-stand-in"))
    {
        if (!listen(QHostAddress::LocalHost))
            throw std::runtime_error("the header stand-in cannot listen");
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(handle);
        socket->setLocalCertificate(m_certificate.Certificate());
        socket->setPrivateKey(m_certificate.Key());
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            while (socket->canReadLine())
                socket->write(QByteArray::fromStdString(Answer(nlohmann::json::parse(socket->readLine().toStdString()))));
        });
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    std::string Answer(const nlohmann::json& request) const
    {
        const std::string method = request.value("method", "");
        const nlohmann::json params = request.value("params", nlohmann::json::array());
        const auto number = [&](std::size_t index) {
            const auto& value = params.at(index);
            return static_cast<std::uint32_t>(value.is_string() ? std::stoul(value.get<std::string>()) : value.get<std::uint32_t>());
        };
        nlohmann::json answer = { { "jsonrpc", "2.0" }, { "id", request.value("id", nlohmann::json()) } };
        if (method == "server.version") {
            answer["result"] = { "header stand-in", "1.4" };
        } else if (method == "blockchain.headers.subscribe") {
            answer["result"] = { { "height", m_chain.Tip() }, { "hex", m_chain.HexOf(m_chain.Tip(), 1) } };
        } else if (method == "blockchain.block.headers") {
            const std::uint32_t start = number(0);
            const std::uint32_t count = std::min<std::uint32_t>(number(1), HeaderChain::kBatch);
            const std::string hex = m_chain.HexOf(start, count);
            answer["result"] = { { "hex", hex }, { "count", hex.size() / 160 }, { "max", HeaderChain::kBatch } };
        } else {
            answer["error"] = { { "code", -32601 }, { "message", "unknown method " + method } };
        }
        return answer.dump() + "\n";
    }

    const MadeChain& m_chain;
    const kalvren::test::TestCertificate m_certificate;
};

// The made chain, its stand-in and a connected observer of it, once per run.
class MainScale {
public:
    MainScale()
        : m_server(m_chain)
        , m_configurator(kalvren::test::FixedConfigurator::WithBitcoinNode(
              QUrl(QStringLiteral("ssl://127.0.0.1:%1").arg(m_server.serverPort()))))
        , m_observer(&m_configurator, "bitcoin")
    {
        StartConnected(m_observer);
    }

    const MadeChain& Chain() const { return m_chain; }
    ElectrumObserver& Observer() { return m_observer; }

    // Every header from the checkpoint's period to the tip as raw batches, unchecked; how many.
    std::size_t FetchRaw()
    {
        return OnWorker([&] {
            std::size_t fetched = 0;
            const auto form = kalvren::electrum::HeadersFormOf(m_observer.AgreedProtocol());
            for (std::uint32_t start = m_chain.First();;) {
                const auto answer = m_observer.SendRequest<kalvren::electrum::BlockHeadersAnswer, RequestBlockHeaders>(
                    start, HeaderChain::kBatch, form);
                fetched += answer.headers.size();
                if (answer.headers.size() < HeaderChain::kBatch)
                    return fetched;
                start += HeaderChain::kBatch;
            }
        });
    }

private:
    MadeChain m_chain;
    HeaderStandIn m_server;
    kalvren::test::FixedConfigurator m_configurator;
    ElectrumObserver m_observer;
};

MainScale& Main() { return OncePerRun<MainScale>(); }

double ThreadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void HeaderFirstSyncMain(benchmark::State& state)
{
    MainScale& main = Main();
    const std::size_t headers = main.Chain().Tip() - main.Chain().First() + 1;
    // Paused: the sync a new chain queues for itself would do the work on the pool's thread, not
    // on the one measured; once the chain is gone it does nothing.
    thread_pool pool(1);
    pool.pause();
    double syncSeconds = 0;
    double rawSeconds = 0;
    double checkingCpu = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        HeaderChain chain(main.Chain().Rules(), folder.filePath(kStoreName), &main.Observer(), pool);
        QElapsedTimer elapsed;
        elapsed.start();
        const bool synced = OnWorker([&] {
            const double cpuBefore = ThreadCpuSeconds();
            const bool done = chain.Sync();
            checkingCpu += ThreadCpuSeconds() - cpuBefore;
            return done;
        });
        const double seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
        if (!synced || chain.TipHeight() != main.Chain().Tip()) {
            state.SkipWithError("the chain did not reach the stand-in's tip");
            return;
        }
        state.SetIterationTime(seconds);
        syncSeconds += seconds;
        state.PauseTiming();
        elapsed.restart();
        if (main.FetchRaw() != headers) {
            state.SkipWithError("the stand-in's chain is not the bench's");
            return;
        }
        rawSeconds += static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
        state.ResumeTiming();
    }
    state.counters["ratio_to_raw"] = syncSeconds / rawSeconds;
    state.counters["cpu_us_per_header"]
        = checkingCpu * 1e6 / (static_cast<double>(headers) * static_cast<double>(state.iterations()));
    state.counters["headers"] = static_cast<double>(headers);
}
BENCHMARK(HeaderFirstSyncMain)->UseManualTime()->Unit(benchmark::kMillisecond);

void RawHeaderFirstSyncMain(benchmark::State& state)
{
    MainScale& main = Main();
    const std::size_t headers = main.Chain().Tip() - main.Chain().First() + 1;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        if (main.FetchRaw() != headers) {
            state.SkipWithError("the stand-in's chain is not the bench's");
            return;
        }
        state.SetIterationTime(static_cast<double>(elapsed.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(RawHeaderFirstSyncMain)->UseManualTime()->Unit(benchmark::kMillisecond);

void HeaderChainStartMain(benchmark::State& state)
{
    MainScale& main = Main();
    thread_pool pool(1);
    QTemporaryDir folder;
    {
        HeaderChain synced(main.Chain().Rules(), folder.filePath(kStoreName), &main.Observer(), pool);
        if (!OnWorker([&] { return synced.Sync(); })) {
            state.SkipWithError("the chain did not sync");
            return;
        }
    }
    double loadSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        auto chain = std::make_unique<HeaderChain>(main.Chain().Rules(), folder.filePath(kStoreName), &main.Observer(), pool);
        state.SetIterationTime(static_cast<double>(elapsed.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        OnWorker([&] {
            chain->CatchUp(main.Chain().Tip());
            return 0;
        });
        loadSeconds += static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
        if (chain->TipHeight() != main.Chain().Tip()) {
            state.SkipWithError("the chain did not read its file");
            return;
        }
        chain.reset();
        state.ResumeTiming();
    }
    state.counters["load_ms"] = loadSeconds * 1e3 / static_cast<double>(state.iterations());
}
// A fixed count: each start is microseconds of the measured time beside the read it waits for.
BENCHMARK(HeaderChainStartMain)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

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
                link.Observer(), chain, Chain().Txid(), [&](const std::string&) { lied = true; });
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
