// The order-book server program under many clients on loopback. The clients run in several
// processes of their own (OrderBenchClients), so their work does not slow the server's figure.
// With every client holding the book, 20 of them each place one order a second for
// kMeasureSeconds; the figures are the delay from placing an order to its arrival at the
// clients (it waits for the 500 ms update tick), p50 and p99, the server's CPU over that time
// (100 = one core), its memory, and the clients it dropped. ManyClientsWhileOneFloods has one
// of 2,000 clients flood the server with kFloodFrames frames of 40,000 orders (14.5 MiB each)
// meanwhile, as an attacker would; the server closes the flooder, which counts as dropped.
//
// ClientsComeAndLeave has 10,000 and 20,000 clients connect and then all leave at once: the
// server's memory before they came, with them (the running level), its highest while they
// leave, and after they left, in all and its anonymous part. The descriptor limit is raised as
// far as 20,000 clients need when the bench may (as root), else the server holds as many as its
// descriptors allow and the case says how many. RefusalsAtCapacity has 300 clients connect to
// a server that holds its 100 connections: how many lines its log spends on them. ConnectionsBeyondTheDescriptors
// starts the server under a limit of 64 descriptors and opens 100 clients at once: how many it
// serves and refuses, how long until every client knew which, whether the refusal was logged,
// and the server's CPU afterwards. Each case prints its targets beside its figures, as
// counters named "target_...".
//
// ManyClientsWhileMakersPlaceOrders runs 200 clients by default; KALVREN_BENCH_CLIENTS lists
// other counts, e.g. KALVREN_BENCH_CLIENTS=200,2000,20000 (the server holds as many as its
// descriptors allow); the file-descriptor limit is raised to its hard limit for the server and
// the clients. The server runs on the first half of the bench's cores and the
// client processes on the other half, so that they do not take turns on the same cores; other
// work on the machine still shows in the figures, which --benchmark_repetitions=N evens out
// with the median of the runs.
#include "keys/ServiceIdentity.h"
#include "orderserver/DescriptorBudget.h"
#include "support/EventLoopMeters.h"
#include "support/OrderServerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kalvren::bench::RunUntil;

constexpr int kMakers = 20;
constexpr int kMeasureSeconds = 10;
constexpr int kClientsPerProcess = 500;
constexpr int kMaxClientProcesses = 8;
constexpr int kConnectTimeoutMs = 300000;
constexpr int kFloodFrames = 30;
constexpr int kFloodClients = 2000;
constexpr int kLeavingClients = 10000;
// Time for the server to see every leaving client go and for its next ticks.
constexpr int kSettleMs = 5000;
constexpr int kDescriptorLimit = 64;
constexpr int kHeldAtCapacity = 100;
constexpr int kRefusedAtCapacity = 300;
// How often the memory is read while clients leave.
constexpr auto kSampleInterval = std::chrono::milliseconds(5);
constexpr int kClientsBeyondDescriptors = 100;
constexpr int kIdleMeasureMs = 3000;

// What the server is to stay within, printed beside each case's figures.
constexpr double kTargetP99Ms = 1000;
constexpr double kTargetFloodPeakRssMb = 200;
constexpr double kTargetRssMbAt20000 = 450;
constexpr double kTargetRssAfterLeavingRatio = 1.3;
constexpr double kTargetLeavingPeakRatio = 1.05;
constexpr double kTargetRefusalLogLines = 3;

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

// The highest VmRSS of the process while it lives, read on a thread of its own so that it goes on
// while the bench's thread waits for the client processes to end.
class PeakRss {
public:
    explicit PeakRss(qint64 pid)
        : m_thread([this, pid] {
            while (!m_stop) {
                m_peak = std::max(m_peak.load(), StatusMegabytes(pid, "VmRSS:"));
                std::this_thread::sleep_for(kSampleInterval);
            }
        })
    {
    }
    ~PeakRss() { Stop(); }
    PeakRss(const PeakRss&) = delete;
    PeakRss& operator=(const PeakRss&) = delete;

    double Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<double> m_peak { 0 };
    std::thread m_thread;
};

// Raises the limit of open descriptors, which the server and the client processes inherit, to at
// least `wanted` when the bench may raise its hard limit, else to the hard limit.
void RaiseFileLimit(rlim_t wanted = 0)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_max < wanted) {
        const rlimit raised { wanted, wanted };
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The clients a server started now holds at most, for the descriptors it inherits.
int ClientsWithinTheDescriptors(int wanted)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted;
    return static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(wanted), kalvren::orderservice::ConnectionsWithin(limit.rlim_cur)));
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
class ClientProcess;
using ClientProcesses = std::vector<std::unique_ptr<ClientProcess>>;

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
    static bool AllReady(const ClientProcesses& processes)
    {
        return std::all_of(processes.begin(), processes.end(), [](const auto& p) { return p->Ready(); });
    }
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

// The server program on the server's half of the cores, allowed as many connections as its
// descriptors take: its default limit would refuse the largest runs.
std::unique_ptr<kalvren::test::OrderServerProcess> StartServer(const CoreHalves& cores, int clientCount)
{
    cores.ChooseServer();
    kalvren::test::OrderServerProcess::Options options;
    options.extraArguments = QStringList { QStringLiteral("--max-connections"), QString::number(clientCount * 2) };
    return std::make_unique<kalvren::test::OrderServerProcess>(options);
}

// `clientCount` clients over the client processes, `makers` of them placing orders once started.
// With `floodFrames`, one of them floods the server with that many frames from a process of its
// own, whose sending slows none of the others.
ClientProcesses StartClients(quint16 port, int clientCount, int makers, int floodFrames)
{
    const int others = floodFrames > 0 ? clientCount - 1 : clientCount;
    const int processCount = std::clamp((others + kClientsPerProcess - 1) / kClientsPerProcess, 2, kMaxClientProcesses);
    ClientProcesses processes;
    for (int i = 0; i < processCount; ++i) {
        const int clients = others / processCount + (i < others % processCount ? 1 : 0);
        const int share = makers / processCount + (i < makers % processCount ? 1 : 0);
        processes.push_back(std::make_unique<ClientProcess>(port, clients, share, 0));
    }
    if (floodFrames > 0)
        processes.push_back(std::make_unique<ClientProcess>(port, 1, 0, floodFrames));
    return processes;
}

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
        const auto started = StartServer(cores, clientCount);
        kalvren::test::OrderServerProcess& server = *started;
        const double idleMegabytes = StatusMegabytes(server.ProcessId(), "VmRSS:");

        cores.ChooseClients();
        ClientProcesses processes = StartClients(server.Port(), clientCount, kMakers, flood ? kFloodFrames : 0);
        QElapsedTimer connecting;
        connecting.start();
        const bool connected = RunUntil([&] { return ClientProcess::AllReady(processes); }, kConnectTimeoutMs);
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
        state.counters["target_add_to_update_p99_ms"] = kTargetP99Ms;
        if (flood)
            state.counters["target_server_peak_rss_mb"] = kTargetFloodPeakRssMb;
        else if (clientCount >= 20000)
            state.counters["target_server_rss_mb"] = kTargetRssMbAt20000;
        processes.clear();
        server.Stop();
    }
}

void ClientsComeAndLeave(benchmark::State& state)
{
    const auto wanted = static_cast<rlim_t>(state.range(0));
    RaiseFileLimit(kalvren::orderservice::SocketsFor(wanted) + kalvren::orderservice::kOwnDescriptors);
    const int clientCount = ClientsWithinTheDescriptors(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const CoreHalves cores;
        const auto started = StartServer(cores, clientCount);
        kalvren::test::OrderServerProcess& server = *started;
        // Once it has settled after its start.
        RunUntil([] { return false; }, kSettleMs);
        const double beforeMegabytes = StatusMegabytes(server.ProcessId(), "VmRSS:");
        const double anonymousBeforeMegabytes = StatusMegabytes(server.ProcessId(), "RssAnon:");

        cores.ChooseClients();
        ClientProcesses processes = StartClients(server.Port(), clientCount, 0, 0);
        const bool connected = RunUntil([&] { return ClientProcess::AllReady(processes); }, kConnectTimeoutMs);
        const double withMegabytes = StatusMegabytes(server.ProcessId(), "VmRSS:");
        // Every client goes at once: its process ends.
        PeakRss leaving(server.ProcessId());
        processes.clear();
        RunUntil([] { return false; }, kSettleMs);
        const double leavingPeakMegabytes = leaving.Stop();
        const double afterMegabytes = StatusMegabytes(server.ProcessId(), "VmRSS:");
        const double anonymousAfterMegabytes = StatusMegabytes(server.ProcessId(), "RssAnon:");
        if (!connected)
            state.SkipWithError("not every client got the book");
        state.counters["clients"] = clientCount;
        state.counters["server_rss_before_mb"] = beforeMegabytes;
        state.counters["server_rss_with_clients_mb"] = withMegabytes;
        state.counters["server_rss_peak_leaving_mb"] = leavingPeakMegabytes;
        state.counters["leaving_peak_to_with_clients"] = withMegabytes > 0 ? leavingPeakMegabytes / withMegabytes : 0;
        state.counters["server_rss_after_mb"] = afterMegabytes;
        state.counters["rss_after_to_before"] = beforeMegabytes > 0 ? afterMegabytes / beforeMegabytes : 0;
        // The heap alone: the rest is mostly code that serving clients has paged in.
        state.counters["server_anon_rss_before_mb"] = anonymousBeforeMegabytes;
        state.counters["server_anon_rss_after_mb"] = anonymousAfterMegabytes;
        state.counters["target_leaving_peak_to_with_clients"] = kTargetLeavingPeakRatio;
        if (clientCount <= kLeavingClients)
            state.counters["target_rss_after_to_before"] = kTargetRssAfterLeavingRatio;
        server.Stop();
    }
}

// One client of its own, which tells whether the server served it (asked for its client data)
// or closed it.
class ProbeClient {
public:
    explicit ProbeClient(quint16 port) : m_socket(kalvren::keys::NewPrivateIdentity())
    {
        QObject::connect(&m_socket, QOverload<const QList<QSslError>&>::of(&QWebSocket::sslErrors), &m_socket,
            [this](const QList<QSslError>& errors) { m_socket.ignoreSslErrors(errors); });
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket, [this] { m_served = true; });
        QObject::connect(&m_socket, &QWebSocket::disconnected, &m_socket, [this] { m_closed = true; });
        m_socket.open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(port)));
    }

    bool Served() const { return m_served && !m_closed; }
    bool Closed() const { return m_closed; }

private:
    QWebSocket m_socket;
    bool m_served = false;
    bool m_closed = false;
};

void ConnectionsBeyondTheDescriptors(benchmark::State& state)
{
    for (auto _ : state) {
        kalvren::test::OrderServerProcess::Options options;
        options.descriptorLimit = kDescriptorLimit;
        kalvren::test::OrderServerProcess server(options);
        std::vector<std::unique_ptr<ProbeClient>> clients;
        QElapsedTimer deciding;
        deciding.start();
        for (int i = 0; i < kClientsBeyondDescriptors; ++i)
            clients.push_back(std::make_unique<ProbeClient>(server.Port()));
        const auto count = [&](auto predicate) {
            return static_cast<double>(std::count_if(clients.begin(), clients.end(), predicate));
        };
        const auto served = [](const auto& client) { return client->Served(); };
        const auto closed = [](const auto& client) { return client->Closed(); };
        const bool decided = RunUntil(
            [&] { return count(served) + count(closed) == static_cast<double>(clients.size()); }, 60000);
        const double decidedMs = static_cast<double>(deciding.elapsed());

        const double cpuBefore = CpuSeconds(server.ProcessId());
        QElapsedTimer measuring;
        measuring.start();
        RunUntil([] { return false; }, kIdleMeasureMs);
        const double cpuPercent
            = 100.0 * (CpuSeconds(server.ProcessId()) - cpuBefore) / (static_cast<double>(measuring.elapsed()) / 1000.0);
        if (!decided)
            state.SkipWithError("a client was neither served nor closed");
        state.counters["clients"] = kClientsBeyondDescriptors;
        state.counters["connections_allowed"]
            = static_cast<double>(kalvren::orderservice::ConnectionsWithin(kDescriptorLimit));
        state.counters["served"] = count(served);
        state.counters["refused"] = count(closed);
        state.counters["all_decided_ms"] = decidedMs;
        state.counters["refusal_logged"] = server.Log().contains(QStringLiteral("Connections refused")) ? 1 : 0;
        state.counters["server_cpu_percent_after"] = cpuPercent;
        state.counters["target_refusal_logged"] = 1;
        state.counters["target_server_cpu_percent_after"] = 1;
        clients.clear();
        server.Stop();
    }
}

// Refusals at capacity are logged once per run with their count, however many clients are refused.
void RefusalsAtCapacity(benchmark::State& state)
{
    RaiseFileLimit();
    for (auto _ : state) {
        kalvren::test::OrderServerProcess::Options options;
        options.extraArguments = QStringList { QStringLiteral("--max-connections"), QString::number(kHeldAtCapacity) };
        kalvren::test::OrderServerProcess server(options);
        const auto open = [&](int count) {
            std::vector<std::unique_ptr<ProbeClient>> clients;
            for (int i = 0; i < count; ++i)
                clients.push_back(std::make_unique<ProbeClient>(server.Port()));
            return clients;
        };
        const auto awaitAll = [](const auto& clients, auto predicate) {
            return RunUntil([&] { return std::all_of(clients.begin(), clients.end(), predicate); }, 60000);
        };
        auto held = open(kHeldAtCapacity);
        const bool full = awaitAll(held, [](const auto& client) { return client->Served(); });
        auto refused = open(kRefusedAtCapacity);
        const bool allRefused = awaitAll(refused, [](const auto& client) { return client->Closed(); });
        // The run's count is logged once it has paused.
        RunUntil([&] { return server.Log().contains(QStringLiteral(" more in ")); }, 30000);
        if (!full || !allRefused)
            state.SkipWithError("the server did not fill up, or did not refuse every client beyond");
        const QStringList lines = server.Log().split('\n', Qt::SkipEmptyParts);
        state.counters["clients_refused"] = kRefusedAtCapacity;
        state.counters["refusal_log_lines"] = static_cast<double>(lines.filter(QStringLiteral("refused")).size());
        state.counters["target_refusal_log_lines"] = kTargetRefusalLogLines;
        refused.clear();
        held.clear();
        server.Stop();
    }
}

// The client counts of the plain run: KALVREN_BENCH_CLIENTS, else 200.
const bool kRegistered = [] {
    const QByteArray listed = qgetenv("KALVREN_BENCH_CLIENTS");
    auto* plain = benchmark::RegisterBenchmark(
        "ManyClientsWhileMakersPlaceOrders", [](benchmark::State& state) { ManyClientsWhileMakersPlaceOrders(state, false); });
    for (const QByteArray& count : (listed.isEmpty() ? QByteArray("200") : listed).split(','))
        plain->Arg(count.trimmed().toLongLong());
    auto* flooded = benchmark::RegisterBenchmark("ManyClientsWhileOneFloods",
        [](benchmark::State& state) { ManyClientsWhileMakersPlaceOrders(state, true); });
    flooded->Arg(kFloodClients);
    auto* leaving = benchmark::RegisterBenchmark("ClientsComeAndLeave", ClientsComeAndLeave);
    leaving->Arg(kLeavingClients)->Arg(2 * kLeavingClients);
    auto* refusals = benchmark::RegisterBenchmark("RefusalsAtCapacity", RefusalsAtCapacity);
    auto* beyond = benchmark::RegisterBenchmark("ConnectionsBeyondTheDescriptors", ConnectionsBeyondTheDescriptors);
    for (auto* benchmark : { plain, flooded, leaving, refusals, beyond })
        benchmark->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    return true;
}();

} // namespace
