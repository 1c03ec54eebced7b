// One BTC→ETH swap through the screens of two wallet processes (support/screenparty: the
// program's windows driven as a user would), beside the same swap between two headless client
// cores, as SwapBench runs it, on the same local chains with Bitcoin blocks mined as soon as a
// transaction waits. The figures: each whole swap from placing the order to both parties
// finished, the overhead the screens add, and for each screen party the longest time its GUI
// thread was blocked during the swap (target: at most 16 ms), in wall time and in the thread's
// own CPU time (the wall figure also holds the time the thread waited for a processor).
#include "support/OrderBookTestClient.h"
#include "support/OrderFlow.h"
#include "support/ScreenParty.h"
#include "support/SwapTestbed.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

namespace screenparty = kalvren::test::screenparty;
using kalvren::test::ClientCoreProcess;
using kalvren::test::SwapTestbed;
using kalvren::test::SwapWallet;

constexpr auto kScreenBenchTimeout = std::chrono::minutes(3);

// The milliseconds from `start` to both parties finished, or nothing when they did not in time.
template <typename Finished>
std::optional<qint64> TimeToFinish(SwapTestbed& testbed, const QElapsedTimer& start, Finished finished)
{
    if (!testbed.AwaitMining(finished, kScreenBenchTimeout))
        return std::nullopt;
    return start.elapsed();
}

std::optional<qint64> HeadlessSwap(SwapTestbed& testbed, SwapWallet& maker, SwapWallet& taker)
{
    QElapsedTimer clock;
    clock.start();
    const std::string id
        = kalvren::test::orderflow::Handshake(*maker, *taker, kalvren::test::MakeBookOrder("0.01", "0.5"));
    if (id.empty())
        return std::nullopt;
    return TimeToFinish(testbed, clock, [&] {
        const auto makerSwap = maker->LastSwap(id);
        const auto takerSwap = taker->LastSwap(id);
        return makerSwap && takerSwap && makerSwap->IsFinishedState() && takerSwap->IsFinishedState();
    });
}

std::optional<qint64> ScreenSwap(SwapTestbed& testbed, SwapWallet& maker, SwapWallet& taker)
{
    QElapsedTimer clock;
    clock.start();
    const std::string id = screenparty::StartSwap(*maker, *taker, "BTC", "0.01", "ETH", "0.5");
    if (id.empty())
        return std::nullopt;
    return TimeToFinish(testbed, clock,
        [&] { return screenparty::Shown(*maker, id, "Finished") && screenparty::Shown(*taker, id, "Finished"); });
}

// The party's longest GUI-thread gaps since its meter was reset: {wall, CPU} in milliseconds.
std::optional<std::pair<double, double>> GuiGaps(ClientCoreProcess& party)
{
    const int before = party.Count("gaps");
    party.Command({ { "command", "gaps" } });
    if (!party.WaitFor([&] { return party.Count("gaps") > before; }))
        return std::nullopt;
    const nlohmann::json gaps = party.Last("gaps");
    return std::pair { gaps.at("wall_ms").get<double>(), gaps.at("cpu_ms").get<double>() };
}

void SwapBtcForEthThroughTheScreens(benchmark::State& state)
{
    SwapTestbed testbed;
    SwapWallet headlessMaker;
    SwapWallet headlessTaker;
    SwapWallet screenMaker;
    SwapWallet screenTaker;
    screenMaker.program = screenparty::Program();
    screenTaker.program = screenparty::Program();
    for (SwapWallet* wallet : { &headlessMaker, &headlessTaker, &screenMaker, &screenTaker }) {
        testbed.Start(*wallet);
        testbed.Fund(*wallet, 10000000, uint256_t("2000000000000000000"), 0);
    }
    for (auto _ : state) {
        const std::optional<qint64> headlessMs = HeadlessSwap(testbed, headlessMaker, headlessTaker);
        if (!headlessMs) {
            state.SkipWithError("the headless swap did not finish");
            return;
        }
        for (SwapWallet* party : { &screenMaker, &screenTaker })
            (*party)->Command({ { "command", "reset-gaps" } });
        const std::optional<qint64> screensMs = ScreenSwap(testbed, screenMaker, screenTaker);
        const auto makerGaps = GuiGaps(*screenMaker);
        const auto takerGaps = GuiGaps(*screenTaker);
        if (!screensMs || !makerGaps || !takerGaps) {
            state.SkipWithError("the swap through the screens did not finish");
            return;
        }
        state.SetIterationTime(static_cast<double>(*screensMs) / 1000.0);
        state.counters["headless_whole_ms"] = static_cast<double>(*headlessMs);
        state.counters["screens_whole_ms"] = static_cast<double>(*screensMs);
        state.counters["screens_overhead_ms"] = static_cast<double>(*screensMs - *headlessMs);
        state.counters["maker_gui_blocked_ms"] = makerGaps->first;
        state.counters["maker_gui_blocked_cpu_ms"] = makerGaps->second;
        state.counters["taker_gui_blocked_ms"] = takerGaps->first;
        state.counters["taker_gui_blocked_cpu_ms"] = takerGaps->second;
    }
}
BENCHMARK(SwapBtcForEthThroughTheScreens)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
