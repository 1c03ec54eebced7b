// The order-book server program under many clients on loopback. The clients run in several
// processes of their own (OrderBenchClients), so their work does not slow the server's figure.
// With every client holding the book, 20 of them each place one order a second for
// kMeasureSeconds; the figures are the delay from placing an order to its arrival at the
// clients (it waits for the 500 ms update tick), p50 and p99, the server's CPU over that time
// (100 = one core), its memory, and the clients it dropped. A second run has one client flood
// the server with kFloodFrames frames of 40,000 orders meanwhile, as an attacker would.
//
// The default run has 200 clients. KALVREN_BENCH_CLIENTS lists other counts, e.g.
// KALVREN_BENCH_CLIENTS=200,2000,10000; the file-descriptor limit is raised to its hard limit
// for the server and the clients. The server runs on the first half of the bench's cores and the
// client processes on the other half, so that they do not take turns on the same cores; other
// work on the machine still shows in the figures, which --benchmark_repetitions=N evens out
// with the median of the runs.
#include "support/OrderServerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMakers = 20;
constexpr int kMeasureSeconds = 10;
constexpr int kClientsPerProcess = 500;
constexpr int kMaxClientProcesses = 8;
constexpr int kConnectTimeoutMs = 300000;
constexpr int kFloodFrames = 5;

template <typename Condition> bool RunUntil(Condition condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

double StatusMegabytes(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// User and system CPU time of the process so far, in seconds.
double CpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which ends with the last ')': utime and stime are the
    // 12th and 13th of them.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void RaiseFileLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The cores the bench may run on, split in two halves: the server's and the clients'. Processes
// started while one half is chosen run on it (the choice is inherited). Without two cores to
// split, everything stays on every core.
class CoreHalves {
public:
    CoreHalves()
    {
        CPU_ZERO(&m_all);
        if (sched_getaffinity(0, sizeof m_all, &m_all) != 0)
            return;
        CPU_ZERO(&m_server);
        CPU_ZERO(&m_clients);
        const int count = CPU_COUNT(&m_all);
        for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE && seen < count; ++cpu) {
            if (CPU_ISSET(cpu, &m_all))
                CPU_SET(cpu, seen++ < count / 2 ? &m_server : &m_clients);
        }
        m_split = count >= 2;
    }
    ~CoreHalves() { sched_setaffinity(0, sizeof m_all, &m_all); }
    CoreHalves(const CoreHalves&) = delete;
    CoreHalves& operator=(const CoreHalves&) = delete;

    void ChooseServer() const { Choose(m_server); }
    void ChooseClients() const { Choose(m_clients); }

private:
    void Choose(const cpu_set_t& cores) const
    {
        if (m_split)
            sched_setaffinity(0, sizeof cores, &cores);
    }

    cpu_set_t m_all {};
    cpu_set_t m_server {};
    cpu_set_t m_clients {};
    bool m_split = false;
};

// One OrderBenchClients process.
class ClientProcess {
public:
    ClientProcess(quint16 port, int clients, int makers, int floodFrames)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_output += m_process.readAll(); });
        m_process.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("OrderBenchClients")),
            { QString::number(port), QString::number(clients), QString::number(makers), QString::number(floodFrames) });
    }
    ~ClientProcess()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool Ready() const { return m_output.contains("ready\n"); }
    bool Reported() const { return m_output.contains("dropped "); }
    void Send(const char* line) { m_process.write(QByteArray(line) + '\n'); }

    // Adds the delays it counted into `latencies`; the clients it lost.
    int Collect(std::map<std::int64_t, std::uint64_t>& latencies) const
    {
        int dropped = 0;
        for (const QByteArray& line : m_output.split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.first() == "dropped" && words.size() == 2)
                dropped = words[1].toInt();
            if (words.first() != "latencies")
                continue;
            for (int i = 1; i < words.size(); ++i) {
                const QList<QByteArray> pair = words[i].split(':');
                if (pair.size() == 2)
                    latencies[pair[0].toLongLong()] += pair[1].toULongLong();
            }
        }
        return dropped;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

double Percentile(const std::map<std::int64_t, std::uint64_t>& latencies, double fraction)
{
    std::uint64_t total = 0;
    for (const auto& [ms, count] : latencies)
        total += count;
    const auto rank = static_cast<std::uint64_t>(fraction * static_cast<double>(total));
    std::uint64_t seen = 0;
    for (const auto& [ms, count] : latencies) {
        seen += count;
        if (seen > rank)
            return static_cast<double>(ms);
    }
    return latencies.empty() ? 0 : static_cast<double>(latencies.rbegin()->first);
}

void ManyClientsWhileMakersPlaceOrders(benchmark::State& state, bool flood)
{
    const int clientCount = static_cast<int>(state.range(0));
    RaiseFileLimit();
    for (auto _ : state) {
        const CoreHalves cores;
        cores.ChooseServer();
        kalvren::test::OrderServerProcess::Options options;
        // The server's own connection limit would refuse the largest runs.
        options.extraArguments = QStringList { QStringLiteral("--max-connections"), QString::number(clientCount * 2) };
        kalvren::test::OrderServerProcess server(options);
        const double idleMegabytes = StatusMegabytes(server.ProcessId(), "VmRSS:");

        const int processCount
            = std::clamp((clientCount + kClientsPerProcess - 1) / kClientsPerProcess, 2, kMaxClientProcesses);
        cores.ChooseClients();
        std::vector<std::unique_ptr<ClientProcess>> processes;
        for (int i = 0; i < processCount; ++i) {
            const int clients = clientCount / processCount + (i < clientCount % processCount ? 1 : 0);
            const int makers = kMakers / processCount + (i < kMakers % processCount ? 1 : 0);
            const int floodFrames = flood && i == 0 ? kFloodFrames : 0;
            processes.push_back(std::make_unique<ClientProcess>(server.Port(), clients, makers, floodFrames));
        }
        QElapsedTimer connecting;
        connecting.start();
        const bool connected = RunUntil(
            [&] { return std::all_of(processes.begin(), processes.end(), [](const auto& p) { return p->Ready(); }); },
            kConnectTimeoutMs);
        const double connectMs = static_cast<double>(connecting.elapsed());
        const double connectedMegabytes = StatusMegabytes(server.ProcessId(), "VmRSS:");

        const double cpuBefore = CpuSeconds(server.ProcessId());
        QElapsedTimer measuring;
        measuring.start();
        for (auto& process : processes)
            process->Send("start");
        RunUntil([] { return false; }, kMeasureSeconds * 1000);
        const double cpuPercent
            = 100.0 * (CpuSeconds(server.ProcessId()) - cpuBefore) / (static_cast<double>(measuring.elapsed()) / 1000.0);
        const double rssMegabytes = StatusMegabytes(server.ProcessId(), "VmRSS:");
        for (auto& process : processes)
            process->Send("stop");
        const bool reported = RunUntil(
            [&] { return std::all_of(processes.begin(), processes.end(), [](const auto& p) { return p->Reported(); }); },
            60000);

        std::map<std::int64_t, std::uint64_t> latencies;
        int dropped = 0;
        for (const auto& process : processes)
            dropped += process->Collect(latencies);
        if (!connected || !reported)
            state.SkipWithError("not every client got the book, or a client process did not report");
        std::uint64_t arrivals = 0;
        for (const auto& [ms, count] : latencies)
            arrivals += count;
        state.counters["connect_all_ms"] = connectMs;
        state.counters["add_to_update_p50_ms"] = Percentile(latencies, 0.50);
        state.counters["add_to_update_p99_ms"] = Percentile(latencies, 0.99);
        state.counters["arrivals"] = static_cast<double>(arrivals);
        state.counters["clients_dropped"] = dropped;
        state.counters["server_cpu_percent"] = cpuPercent;
        state.counters["server_idle_rss_mb"] = idleMegabytes;
        state.counters["server_connected_rss_mb"] = connectedMegabytes;
        state.counters["server_rss_mb"] = rssMegabytes;
        state.counters["server_peak_rss_mb"] = StatusMegabytes(server.ProcessId(), "VmHWM:");
        processes.clear();
        server.Stop();
    }
}

// The client counts of the run: KALVREN_BENCH_CLIENTS, else 200.
const bool kRegistered = [] {
    const QByteArray listed = qgetenv("KALVREN_BENCH_CLIENTS");
    auto* plain = benchmark::RegisterBenchmark(
        "ManyClientsWhileMakersPlaceOrders", [](benchmark::State& state) { ManyClientsWhileMakersPlaceOrders(state, false); });
    auto* flooded = benchmark::RegisterBenchmark("ManyClientsWhileOneFloods",
        [](benchmark::State& state) { ManyClientsWhileMakersPlaceOrders(state, true); });
    for (auto* benchmark : { plain, flooded }) {
        for (const QByteArray& count : (listed.isEmpty() ? QByteArray("200") : listed).split(','))
            benchmark->Arg(count.trimmed().toLongLong());
        benchmark->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    return true;
}();

} // namespace
