// One BTC→ETH swap between two wallet processes on the local chains of the end-to-end tests
// (support/SwapTestbed.h), with instant mining: a Bitcoin block as soon as the node's mempool
// holds a transaction, and ganache's block per transaction. The figures: the whole swap from
// placing the order to both parties finished, and of the handshake within it; the time of each
// step after the handshake (from one announced state of either party to the next); and the
// processor's overhead per step, that is the time after the handshake less the time
// transactions waited for their block, per step, also in passes of the processor (goal: at most
// one pass per step).
#include "swaps/Swap.h"

#include "support/OrderBookTestClient.h"
#include "support/OrderFlow.h"
#include "support/SwapTestbed.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using kalvren::peertopeer::Swap;
using kalvren::test::SwapTestbed;
using kalvren::test::SwapWallet;

// The pass interval of the client-core host's processor.
constexpr double kPassMs = 250;
constexpr qint64 kTimeoutMs = 180000;

// One announced state of one party, and when it was first seen.
struct Transition {
    std::string name;
    qint64 atMs;
};

void SwapBtcForEth(benchmark::State& state)
{
    SwapTestbed testbed;
    SwapWallet maker;
    SwapWallet taker;
    for (SwapWallet* wallet : { &maker, &taker }) {
        testbed.Start(*wallet);
        testbed.Fund(*wallet, 10000000, uint256_t("2000000000000000000"), 0);
    }
    kalvren::orderservice::order::Order order = kalvren::test::MakeBookOrder("0.01", "0.5");
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const std::string id = kalvren::test::orderflow::Handshake(*maker, *taker, order);
        if (id.empty()) {
            state.SkipWithError("no handshake");
            return;
        }
        const qint64 handshakeMs = clock.elapsed();
        std::vector<Transition> transitions;
        std::map<std::string, Swap::State> last { { "maker", Swap::State::ReadyForDeploy },
            { "taker", Swap::State::ReadyForDeploy } };
        // When each transaction was first seen waiting in the mempool; the time they waited.
        std::map<std::string, qint64> waitingSince;
        qint64 chainWaitMs = 0;
        const auto finished = [&] {
            bool both = true;
            for (const auto& [party, wallet] : { std::pair<std::string, SwapWallet*> { "maker", &maker },
                     std::pair<std::string, SwapWallet*> { "taker", &taker } }) {
                const std::optional<Swap> swap = (*wallet)->LastSwap(id);
                if (!swap) {
                    both = false;
                    continue;
                }
                if (last[party] != swap->state) {
                    last[party] = swap->state;
                    transitions.push_back({ party + " " + swap->GetStateString(), clock.elapsed() });
                }
                both = both && swap->IsFinishedState();
            }
            return both;
        };
        while (!finished()) {
            if (clock.elapsed() > kTimeoutMs) {
                state.SkipWithError("the swap did not finish");
                return;
            }
            for (const std::string& tx : testbed.Bitcoin().Node().GetRawMempool())
                waitingSince.emplace(tx, clock.elapsed());
            if (!waitingSince.empty()) {
                testbed.Bitcoin().Miner().Mine(1);
                qint64 oldest = clock.elapsed();
                for (const auto& [tx, since] : waitingSince)
                    oldest = std::min(oldest, since);
                chainWaitMs += clock.elapsed() - oldest;
                waitingSince.clear();
            }
            kalvren::test::TurnEventLoop();
        }
        const qint64 wholeMs = clock.elapsed();
        state.SetIterationTime(static_cast<double>(wholeMs) / 1000.0);

        state.counters["whole_ms"] = static_cast<double>(wholeMs);
        state.counters["handshake_ms"] = static_cast<double>(handshakeMs);
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            const qint64 since = i == 0 ? handshakeMs : transitions[i - 1].atMs;
            const std::string number = (i < 9 ? "0" : "") + std::to_string(i + 1);
            state.counters["step" + number + " " + transitions[i].name + "_ms"]
                = static_cast<double>(transitions[i].atMs - since);
        }
        // The steps after the handshake, less the time transactions waited for their block.
        const double steps = static_cast<double>(transitions.size());
        const double overheadMs = static_cast<double>(wholeMs - handshakeMs - chainWaitMs) / steps;
        state.counters["chain_wait_ms"] = static_cast<double>(chainWaitMs);
        state.counters["overhead_per_step_ms"] = overheadMs;
        state.counters["passes_per_step"] = overheadMs / kPassMs;
    }
}
BENCHMARK(SwapBtcForEth)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
