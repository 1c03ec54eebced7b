#pragma once

#include "support/EventLoop.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kalvren::test {

// A child process that takes commands as JSON lines on standard input and reports events as
// JSON objects on standard output, one per line after "event ". Events are read while the
// event loop turns. The child is killed by its own process id when this object goes, unless
// it ends within 5 s of its input being closed.
class EventProcess {
public:
    static constexpr const char* kEventPrefix = "event ";

    EventProcess();
    virtual ~EventProcess();
    EventProcess(const EventProcess&) = delete;
    EventProcess& operator=(const EventProcess&) = delete;

    void Command(const nlohmann::json& command);

    // Turns the event loop until `condition` holds; whether it did in time: by `timeout`, or by
    // the patience of every process's waits (DefaultWait).
    template <typename Condition> bool WaitFor(Condition condition, std::chrono::milliseconds timeout)
    {
        return SpinUntil(condition, timeout);
    }
    template <typename Condition> bool WaitFor(Condition condition) { return SpinUntil(condition, s_defaultWait); }
    // `least`, or the default wait when that is longer.
    static std::chrono::milliseconds AtLeast(std::chrono::milliseconds least) { return std::max(least, s_defaultWait); }

    // How long waits without a timeout of their own wait: 15 s unless a test of slow links sets
    // more for as long as it lives.
    class DefaultWait {
    public:
        explicit DefaultWait(std::chrono::milliseconds wait) : m_previous(std::exchange(s_defaultWait, wait)) { }
        ~DefaultWait() { s_defaultWait = m_previous; }
        DefaultWait(const DefaultWait&) = delete;
        DefaultWait& operator=(const DefaultWait&) = delete;

    private:
        const std::chrono::milliseconds m_previous;
    };

    // These are asked on every turn of a wait, while a child may have reported thousands of
    // events: a count is kept per name, and the latest event is found from the end.
    int Count(const std::string& event) const;
    std::vector<nlohmann::json> All(const std::string& event) const;
    // The latest event of that name; null when there is none.
    nlohmann::json Last(const std::string& event) const;

    // Calls `observer` with every event read from now on, as it is read.
    void Observe(std::function<void(const nlohmann::json&)> observer) { m_observer = std::move(observer); }

    bool Running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 ProcessId() const { return m_process.processId(); }
    // Sends SIGKILL and waits for the end: the child gets no chance to close anything.
    void Kill();
    // Sends the signal `signalNumber` by the child's process id and returns at once.
    void Signal(int signalNumber) const;
    // The status the child exited with; nothing while it runs or when a signal ended it.
    std::optional<int> ExitCode() const;

protected:
    // Starts `program`; throws std::runtime_error when it does not start.
    void Start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    // Turns the event loop until the child has reported `event`, for as long as a starting peer
    // is waited for (support/PeerStart.h); throws std::runtime_error naming `name` when the child
    // ends first (its errors went to this process's) or hangs.
    void AwaitFirst(const std::string& event, const std::string& name);

private:
    static inline std::chrono::milliseconds s_defaultWait { std::chrono::seconds(15) };
    void ReadEvents();

    QProcess m_process;
    std::vector<nlohmann::json> m_events;
    std::map<std::string, int, std::less<>> m_counts;
    std::function<void(const nlohmann::json&)> m_observer;
};

} // namespace kalvren::test
