/*
 * Exchanges JSON lines with a child process. Commands are written to its standard input, and
 * ReadEvents turns its standard output into a list of events and a count per name. ReadEvents runs
 * when QProcess signals new output, so Count, All and Last change only while the event loop turns
 * or a wait on the process reads. Start comes first, then AwaitFirst holds the caller until the
 * child has reported that it is up.
 */
#include "support/EventProcess.h"

#include "support/PeerStart.h"

#include <stdexcept>

#include <signal.h>
#include <sys/types.h>

namespace kalvren::test {

EventProcess::EventProcess()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { ReadEvents(); });
}

EventProcess::~EventProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    // Collects the child after a kill; when the first wait already saw it end, this returns at
    // once.
    m_process.waitForFinished(5000);
}

void EventProcess::Start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(10000))
        throw std::runtime_error("child process does not start: " + program.toStdString());
}

void EventProcess::AwaitFirst(const std::string& event, const std::string& name)
{
    const PeerStart outcome = AwaitPeerStart([&] { return Count(event) > 0; }, [this] { return Running(); }, TurnEventLoop);
    if (outcome == PeerStart::Ended) {
        // ExitCode is empty when a signal ended the child, so the message then has no number to
        // give.
        const std::string how = ExitCode() ? "exit code " + std::to_string(*ExitCode()) : std::string("a signal");
        throw std::runtime_error(PeerStartFailure(name, outcome, "it ended with " + how + " before it reported " + event));
    }
    if (outcome == PeerStart::Overdue)
        throw std::runtime_error(PeerStartFailure(name, outcome, "no " + event + " reported"));
}

void EventProcess::Command(const nlohmann::json& command)
{
    // dump() without an indent stays on one line and escapes line breaks inside strings, so the
    // newline added here ends exactly one command.
    m_process.write(QByteArray::fromStdString(command.dump() + "\n"));
}

int EventProcess::Count(const std::string& event) const
{
    const auto found = m_counts.find(event);
    return found == m_counts.end() ? 0 : found->second;
}

std::vector<nlohmann::json> EventProcess::All(const std::string& event) const
{
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& entry : m_events) {
        if (entry.at("event") == event)
            found.push_back(entry);
    }
    return found;
}

nlohmann::json EventProcess::Last(const std::string& event) const
{
    for (auto entry = m_events.rbegin(); entry != m_events.rend(); ++entry) {
        if (entry->at("event") == event)
            return *entry;
    }
    return nullptr;
}

void EventProcess::Kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
    // Without this wait the state would still say running, and Running and ExitCode would answer
    // for a live child.
    m_process.waitForFinished(10000);
}

void EventProcess::Signal(int signalNumber) const
{
    // Once the child has ended its process id reads 0, and kill with 0 would signal this process's
    // own group.
    if (m_process.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(m_process.processId()), signalNumber);
}

std::optional<int> EventProcess::ExitCode() const
{
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

void EventProcess::ReadEvents()
{
    // A line that has arrived only in part stays in the buffer until its end comes with a later
    // signal.
    while (m_process.canReadLine()) {
        const std::string line = m_process.readLine().trimmed().toStdString();
        if (line.rfind(kEventPrefix, 0) != 0)
            continue;
        // Other output of the child may share the line; such a line is no event.
        nlohmann::json event = nlohmann::json::parse(line.substr(std::string(kEventPrefix).size()), nullptr, false);
        // Unparsable text yields a discarded value, which is no object. All and Last rely on this
        // check when they call at("event") on stored entries.
        if (!event.is_object() || !event.contains("event") || !event.at("event").is_string())
            continue;
        // Counted before the move below empties the event, and both are done before the observer
        // runs, so it finds the event in Count and Last.
        ++m_counts[event.at("event").get<std::string>()];
        m_events.push_back(std::move(event));
        if (m_observer)
            m_observer(m_events.back());
    }
}

} // namespace kalvren::test
