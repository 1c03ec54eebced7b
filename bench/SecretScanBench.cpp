// What a maker's look for the taker's secret costs when anyone has flooded the HTLC's address,
// against the test Electrum server over a bcoin regtest node set up once per run.
//
// Three HTLC scripts (OP_SHA256 <hash> OP_EQUAL, paid by P2WSH), each funded by one transaction
// with two outputs to it, then flooded with 0, 1,000 or 3,000 foreign payments of 700 sat (one
// transaction each, mined a few hundred to a block); in the block after the flood a redeem
// spends the second output, showing the secret. The first output stays unspent.
//
// Each benchmark is named by its flood and the state of the output it scans: spent:0 the
// output still unspent (the maker's scans while it waits, the common case), spent:1 the
// redeemed one. SecretScan: the first scan of a fresh scanner. SecretScanAgain: one more scan
// of a scanner that has already scanned (the steady state). RawSecretScan: the scan the
// scanner replaced, written out below as the baseline. Counters: "requests", the requests one
// scan sent, and "ratio_to_old", its time over the old scan's.
//
// The new scan asks once while the output is unspent and four times once it is spent, at any
// flood; the old one asks once per entry of an unspent output's history. The answers still grow
// with the flood: every foreign payment is an unspent output of the script, listed in the one
// answer the new scan reads while it waits.

#include "support/ElectrumWork.h"
#include "support/OncePerRun.h"

#include "bitcoin/Codecs.h"
#include "bitcoin/Script.h"
#include "bitcoin/Transaction.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/ProvenTransaction.h"
#include "electrum/RequestHistoryMessage.h"
#include "electrum/ScriptHash.h"
#include "network/Error.h"
#include "swapprocessor/BitcoinLikeChain.h"
#include "swapprocessor/SecretScan.h"
#include "utils/Utils.h"

#include "support/BcoinRegtest.h"
#include "support/ElectrumServer.h"
#include "support/FixedConfigurator.h"
#include "support/RegtestMiner.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace bitcoin = kalvren::bitcoin;
using kalvren::bench::OncePerRun;
using kalvren::bench::OnWorker;
using kalvren::electrum::ElectrumObserver;
using kalvren::swapprocessor::bitcoinlike::HtlcOutput;
using kalvren::swapprocessor::bitcoinlike::SecretScan;
using kalvren::swapprocessor::bitcoinlike::SecretSpend;
using Entries = std::vector<kalvren::electrum::btc_transaction_history::BtcTransactionHistoryElement>;

constexpr std::array<std::int64_t, 3> kFloods { 0, 1000, 3000 };
constexpr std::uint64_t kHtlcValue = 20000;
constexpr std::uint64_t kFloodPayment = 700;
// What a flood transaction spends: its payment and a fee of about 3 sat/vB.
constexpr std::uint64_t kFloodCoin = 1000;
// The flood's coins made by one transaction, and its fee: about 2.3 sat/vB.
constexpr std::size_t kCoinsPerFanOut = 200;
constexpr std::uint64_t kFanOutFee = 20000;
constexpr std::size_t kFloodPerBlock = 400;
constexpr std::uint64_t kRedeemFee = 1000;
// The script operation the wallet's own scripts never write, so Opcode does not name it.
constexpr std::uint8_t kOpSha256 = 0xa8;

// The flooder's coins are paid to the witness script OP_TRUE: spending one needs no signature,
// so the node checks none for each of the thousands of payments (bcoin's are slow to check).
std::vector<std::uint8_t> AnyoneScript() { return { static_cast<std::uint8_t>(bitcoin::Opcode::PushPositive1) }; }
bitcoin::Script AnyoneCanSpend() { return bitcoin::Script::PayWitnessScriptHash(kalvren::crypto::Sha256(AnyoneScript())); }

// The scan the redeem scan replaced, as the baseline: the script's whole history, then each
// entry's transaction from its verbose answer, newest first, nothing kept between scans.
std::optional<SecretSpend> OldSecretScan(ElectrumObserver& observer, const HtlcOutput& output)
{
    using kalvren::swapprocessor::bitcoinlike::HtlcPaid;
    const auto history = observer.SendRequest<Entries, RequestHistoryMessage>(
        kalvren::electrum::ScriptHashOf(HtlcPaid(output.scriptHex).GetBytes()));
    for (auto entry = history.rbegin(); entry != history.rend(); ++entry) {
        if (kalvren::utils::SameTextIgnoringCase(entry->tx_hash, output.fundingTxid))
            continue;
        const auto spend = kalvren::electrum::LookUpBytes(observer, entry->tx_hash, [](const std::string&) {});
        if (!spend)
            continue;
        if (auto secret = kalvren::swapprocessor::bitcoinlike::SecretShownBy(
                *spend, output.fundingTxid, output.vout, output.secretHash))
            return SecretSpend { entry->tx_hash, std::move(*secret) };
    }
    return std::nullopt;
}

// One HTLC script of the run: its two outputs, its secret and the redeem of the second.
struct FloodedHtlc {
    HtlcOutput unspent;
    HtlcOutput redeemed;
    std::string secret;
    std::string redeemTxid;
};

// The node, its flooded HTLC scripts (by flood) and the server over them, made once per run.
class FloodedChain {
public:
    FloodedChain()
        : m_miner(m_node)
    {
        m_miner.MineToMaturity();
        std::size_t coinsNeeded = 0;
        for (const std::int64_t flood : kFloods) {
            m_htlcs[flood] = Fund(static_cast<std::uint8_t>(0x10 + flood / 1000));
            coinsNeeded += static_cast<std::size_t>(flood);
        }
        const std::size_t fanOuts = (coinsNeeded + kCoinsPerFanOut - 1) / kCoinsPerFanOut;
        const kalvren::crypto::Hash256 parent = *bitcoin::DecodeHash(m_miner.Pay(std::vector<bitcoin::Output>(
            fanOuts, bitcoin::Output(kCoinsPerFanOut * kFloodCoin + kFanOutFee, AnyoneCanSpend()))));
        Batch batch;
        for (std::uint32_t index = 0; index < fanOuts; ++index)
            batch.Add(FanOut(bitcoin::OutPoint(parent, index)));
        MineBatch(batch);
        for (const std::int64_t flood : kFloods) {
            for (std::int64_t paid = 0; paid < flood; ++paid) {
                batch.Add(FloodPayment(m_htlcs[flood].unspent.scriptHex));
                if (batch.rawHexes.size() == kFloodPerBlock)
                    MineBatch(batch);
            }
        }
        MineBatch(batch);
        for (auto& [flood, htlc] : m_htlcs)
            Redeem(htlc);
        m_miner.Mine(1);
        m_server = std::make_unique<kalvren::test::ElectrumServer>(m_node);
    }

    const FloodedHtlc& Htlc(std::int64_t flood) const { return m_htlcs.at(flood); }
    QUrl ServerAddress() const { return m_server->Address(); }

private:
    // Transactions to send together, as raw hex and txids.
    struct Batch {
        std::vector<std::string> rawHexes;
        std::vector<std::string> txids;
        void Add(const bitcoin::Transaction& transaction)
        {
            rawHexes.push_back(kalvren::crypto::EncodeHex(transaction.Serialize()));
            txids.push_back(bitcoin::EncodeHash(transaction.Hash()));
        }
    };

    // A script whose secret is 32 bytes of `fill`, funded by two outputs of one transaction.
    FloodedHtlc Fund(std::uint8_t fill)
    {
        const std::vector<std::uint8_t> secret(32, fill);
        const kalvren::crypto::Hash256 hash = kalvren::crypto::Sha256(secret);
        bitcoin::Script script(std::vector<std::uint8_t> { kOpSha256 });
        script.AddPush(hash).Add(bitcoin::Opcode::Equal);
        FloodedHtlc htlc;
        htlc.secret = kalvren::crypto::EncodeHex(secret);
        htlc.unspent.scriptHex = kalvren::crypto::EncodeHex(script.GetBytes());
        htlc.unspent.secretHash = kalvren::crypto::EncodeHex({ hash.begin(), hash.end() });
        const bitcoin::Output paid(kHtlcValue, kalvren::swapprocessor::bitcoinlike::HtlcPaid(htlc.unspent.scriptHex));
        htlc.unspent.fundingTxid = m_miner.Pay({ paid, paid });
        htlc.unspent.vout = 0;
        htlc.redeemed = htlc.unspent;
        htlc.redeemed.vout = 1;
        return htlc;
    }

    // The anyone-can-spend `coin` spent to `outputs`.
    static bitcoin::Transaction SpendAnyone(const bitcoin::OutPoint& coin, std::vector<bitcoin::Output> outputs)
    {
        bitcoin::Transaction spend(2, { bitcoin::Input(coin, bitcoin::Script(), bitcoin::Input::kFinalSequence) }, std::move(outputs), 0);
        spend.GetInputs()[0].SetWitness(bitcoin::Witness({ AnyoneScript() }));
        return spend;
    }

    // kCoinsPerFanOut flood coins made from `coin`.
    bitcoin::Transaction FanOut(const bitcoin::OutPoint& coin)
    {
        const bitcoin::Transaction fanOut
            = SpendAnyone(coin, std::vector<bitcoin::Output>(kCoinsPerFanOut, bitcoin::Output(kFloodCoin, AnyoneCanSpend())));
        for (std::uint32_t index = 0; index < kCoinsPerFanOut; ++index)
            m_coins.emplace_back(fanOut.Hash(), index);
        return fanOut;
    }

    // One flood coin paid to the HTLC script `scriptHex`, the rest its fee.
    bitcoin::Transaction FloodPayment(const std::string& scriptHex)
    {
        if (m_coins.empty())
            throw std::runtime_error("the flooder has no coin left");
        const bitcoin::OutPoint coin = m_coins.back();
        m_coins.pop_back();
        return SpendAnyone(coin, { bitcoin::Output(kFloodPayment, kalvren::swapprocessor::bitcoinlike::HtlcPaid(scriptHex)) });
    }

    // Sends the batch to the node and mines it in one block; the batch is empty again.
    void MineBatch(Batch& batch)
    {
        m_node.SendRawTransactions(batch.rawHexes, batch.txids);
        m_miner.Mine(1);
        batch = Batch();
    }

    // Spends the HTLC's second output with its secret.
    void Redeem(FloodedHtlc& htlc)
    {
        const bitcoin::OutPoint spent(*bitcoin::DecodeHash(htlc.redeemed.fundingTxid), static_cast<std::uint32_t>(htlc.redeemed.vout));
        bitcoin::Transaction redeem(2, { bitcoin::Input(spent, bitcoin::Script(), bitcoin::Input::kFinalSequence) },
            { bitcoin::Output(kHtlcValue - kRedeemFee, AnyoneCanSpend()) }, 0);
        redeem.GetInputs()[0].SetWitness(
            bitcoin::Witness({ kalvren::crypto::DecodeHex(htlc.secret), kalvren::crypto::DecodeHex(htlc.redeemed.scriptHex) }));
        if (kalvren::swapprocessor::bitcoinlike::SecretShownBy(
                redeem, htlc.redeemed.fundingTxid, htlc.redeemed.vout, htlc.redeemed.secretHash)
            != htlc.secret)
            throw std::runtime_error("the redeem does not show its secret");
        htlc.redeemTxid = bitcoin::EncodeHash(redeem.Hash());
        if (!m_node.SendRawTransaction(kalvren::crypto::EncodeHex(redeem.Serialize()), htlc.redeemTxid))
            throw std::runtime_error("the node refused a redeem");
    }

    kalvren::test::BcoinRegtest m_node;
    kalvren::test::RegtestMiner m_miner;
    std::vector<bitcoin::OutPoint> m_coins;
    std::map<std::int64_t, FloodedHtlc> m_htlcs;
    std::unique_ptr<kalvren::test::ElectrumServer> m_server;
};

// The run's chain, and an observer connected to its server.
class ScanLink {
public:
    ScanLink()
        : m_configurator(kalvren::test::FixedConfigurator::WithBitcoinNode(OncePerRun<FloodedChain>().ServerAddress()))
        , m_observer(&m_configurator, "bitcoin")
    {
        kalvren::bench::StartConnected(m_observer);
    }

    ElectrumObserver& Observer() { return m_observer; }

private:
    kalvren::test::FixedConfigurator m_configurator;
    ElectrumObserver m_observer;
};

ElectrumObserver& Observer() { return OncePerRun<ScanLink>().Observer(); }

const FloodedHtlc& HtlcOf(const benchmark::State& state) { return OncePerRun<FloodedChain>().Htlc(state.range(0)); }

bool SpentState(const benchmark::State& state) { return state.range(1) != 0; }

const HtlcOutput& OutputOf(const benchmark::State& state)
{
    return SpentState(state) ? HtlcOf(state).redeemed : HtlcOf(state).unspent;
}

// Whether a scan found what the output's state shows: the redeem and its secret, or nothing.
bool FoundRight(const benchmark::State& state, const std::optional<SecretSpend>& found)
{
    if (!SpentState(state))
        return !found;
    return found && found->txid == HtlcOf(state).redeemTxid && found->secret == HtlcOf(state).secret;
}

// The old scan's seconds per scan, by flood and state: its benchmark's mean when it ran, else
// one scan timed when first asked for.
struct OldScanTimes {
    std::map<std::pair<std::int64_t, std::int64_t>, double> seconds;
};

std::pair<std::int64_t, std::int64_t> KeyOf(const benchmark::State& state) { return { state.range(0), state.range(1) }; }

// What `scan` found, run on a worker; nothing when the server failed it, the benchmark then
// skipped with the error.
template <typename Scan> std::optional<std::optional<SecretSpend>> Answered(benchmark::State& state, Scan scan)
{
    try {
        return OnWorker(scan);
    } catch (const kalvren::core::Error& error) {
        state.SkipWithError(("the server failed a scan: " + std::to_string(error.code) + " " + error.message).c_str());
    }
    return std::nullopt;
}

double OldScanSecondsOf(benchmark::State& state, ElectrumObserver& observer, const HtlcOutput& output)
{
    auto& times = OncePerRun<OldScanTimes>().seconds;
    const auto known = times.find(KeyOf(state));
    if (known != times.end())
        return known->second;
    QElapsedTimer elapsed;
    elapsed.start();
    Answered(state, [&] { return OldSecretScan(observer, output); });
    return times[KeyOf(state)] = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
}

// Scans the benchmark's output with `scan` (observer, output) once an iteration on a worker,
// checking what each finds, and reports the counters; the old scan's (`old`) mean is kept as
// the ratios' base. The run's chain and observer are made here, on the benchmark's thread.
template <typename Scan> void Scans(benchmark::State& state, bool old, Scan scan)
{
    ElectrumObserver& observer = Observer();
    const HtlcOutput& output = OutputOf(state);
    const std::uint64_t before = observer.RequestsSent();
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        const std::optional<std::optional<SecretSpend>> found = Answered(state, [&] { return scan(observer, output); });
        const double taken = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
        state.SetIterationTime(taken);
        seconds += taken;
        if (!found)
            return;
        if (!FoundRight(state, *found)) {
            state.SkipWithError("the scan did not find what the output's state shows");
            return;
        }
    }
    const auto scans = static_cast<double>(state.iterations());
    state.counters["requests"] = static_cast<double>(observer.RequestsSent() - before) / scans;
    if (old)
        OncePerRun<OldScanTimes>().seconds[KeyOf(state)] = seconds / scans;
    state.counters["ratio_to_old"] = seconds / scans / OldScanSecondsOf(state, observer, output);
}

void RawSecretScan(benchmark::State& state)
{
    Scans(state, true, [](ElectrumObserver& observer, const HtlcOutput& output) { return OldSecretScan(observer, output); });
}

void SecretScanFirst(benchmark::State& state)
{
    Scans(state, false, [](ElectrumObserver& observer, const HtlcOutput& output) {
        return SecretScan().Find(observer, output, [](const std::string&) {}).spend;
    });
}

void SecretScanAgain(benchmark::State& state)
{
    SecretScan scan;
    const auto find = [&](ElectrumObserver& observer, const HtlcOutput& output) {
        return scan.Find(observer, output, [](const std::string&) {}).spend;
    };
    ElectrumObserver& observer = Observer();
    const HtlcOutput& output = OutputOf(state);
    if (Answered(state, [&] { return find(observer, output); }))
        Scans(state, false, find);
}

void Arguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({ "flood", "spent" });
    for (const std::int64_t flood : kFloods) {
        benchmark->Args({ flood, 0 });
        benchmark->Args({ flood, 1 });
    }
}

// The old scans first: their times are the ratios' base. Each runs as often as its time allows:
// one old scan of a flooded unspent output (thousands of round trips) is already seconds long,
// and the whole run, set-up included, stays within a minute.
BENCHMARK(RawSecretScan)->Apply(Arguments)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SecretScanFirst)->Name("SecretScan")->Apply(Arguments)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SecretScanAgain)->Apply(Arguments)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
