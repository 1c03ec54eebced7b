/*
 * Collects benchmark times during the console report and turns them into ratios against raw
 * baselines afterwards. RunWithRatios passes one reporter through the run: ReportRuns fills its
 * maps, then PrintRatios pairs the names. A run with an error adds no time and makes the exit
 * status 1.
 */
#include "BenchmarkRatios.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kalvren::bench {
namespace {

constexpr const char* kRawPrefix = "Raw";
constexpr const char* kMedianSuffix = "_median";

// The console report, keeping each run's time (the median when repeated) by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                m_failed = true;
                continue;
            }
            std::string name = run.benchmark_name();
            // Repetitions share a name, so the last overwrites the others here.
            if (run.run_type != Run::RT_Aggregate) {
                m_times[name] = run.GetAdjustedRealTime();
            } else if (run.aggregate_name == "median") {
                // Stores "Keccak256/65536_median" as "Keccak256/65536", so pairs match by plain
                // name.
                name.resize(name.size() - std::char_traits<char>::length(kMedianSuffix));
                m_medians[name] = run.GetAdjustedRealTime();
            }
        }
    }

    void PrintRatios() const
    {
        bool header = false;
        for (const auto& [name, time] : Times()) {
            if (name.rfind(kRawPrefix, 0) == 0)
                continue;
            // Each time is in its run's own unit, so a pair must be registered with the same one:
            // 3 ms against 2 ms prints 1.50x, against 2000 us 0.00x.
            const auto raw = Times().find(kRawPrefix + name);
            if (raw == Times().end() || raw->second <= 0)
                continue;
            if (!header) {
                std::printf("\n%-50s %12s\n", "Against the raw baseline", "ratio");
                header = true;
            }
            std::printf("%-50s %11.2fx\n", name.c_str(), time / raw->second);
        }
    }

    bool Failed() const { return m_failed; }

private:
    // A single median switches the whole table to medians; names without one then get no ratio.
    const std::map<std::string, double>& Times() const { return m_medians.empty() ? m_times : m_medians; }

    std::map<std::string, double> m_times;
    std::map<std::string, double> m_medians;
    bool m_failed = false;
};

} // namespace

int RunWithRatios(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return reporter.Failed() ? 1 : 0;
}

} // namespace kalvren::bench
