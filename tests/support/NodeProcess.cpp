/*
 * Launches a test peer as a child process, either a script under node or an executable, and sends
 * its output to a log file. Both constructors check that the files exist before handing over to
 * Start. WaitUntilReady then polls the peer and, on failure, kills it and turns the log's tail
 * into the exception text.
 */
#include "support/NodeProcess.h"

#include "support/BuildPaths.h"
#include "support/PeerStart.h"
#include "support/PortRetry.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace kalvren::test {

QStringList NodeRuntimeOptions()
{
    return { QStringLiteral("--single-threaded") };
}

NodeProcess::NodeProcess(const QString& name, const QString& script, const QStringList& arguments, const QString& logPath)
    : m_name(name), m_logPath(logPath)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString scriptPath = SourcePath(QStringLiteral("testpeers/") + script);
    if (node.isEmpty() || !QFile::exists(scriptPath))
        throw std::runtime_error(m_name.toStdString() + " is not installed: run scripts/install-deps.sh");
    // Node takes its own options only ahead of the script; whatever follows the script path goes
    // to the script.
    Start(node, NodeRuntimeOptions() + QStringList { scriptPath } + arguments);
}

NodeProcess::NodeProcess(const QString& name, const Program& program, const QStringList& arguments, const QString& logPath)
    : m_name(name), m_logPath(logPath)
{
    const QString path = SourcePath(QStringLiteral("testpeers/") + program.path);
    if (!QFileInfo(path).isExecutable())
        throw std::runtime_error(m_name.toStdString() + " is not installed: run scripts/install-deps.sh");
    Start(path, arguments);
}

void NodeProcess::Start(const QString& program, const QStringList& arguments)
{
    // Merged so that error output reaches the same log file, which WaitUntilReady searches for the
    // cause of a failure.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_logPath);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted())
        throw std::runtime_error(m_name.toStdString() + " did not start: " + m_process.errorString().toStdString());
}

NodeProcess::~NodeProcess()
{
    Kill();
}

void NodeProcess::WaitUntilReady(const std::function<bool()>& ready)
{
    // The 25 ms wait is the pause between questions; it also lets QProcess notice an exit without
    // a running event loop, and cuts the pause short when the peer ends.
    const PeerStart outcome = AwaitPeerStart(
        ready, [this] { return m_process.state() == QProcess::Running; }, [this] { m_process.waitForFinished(25); });
    if (outcome == PeerStart::Answered)
        return;
    // Killed before the log is read, so nothing more is written to it meanwhile.
    Kill();
    QFile log(m_logPath);
    log.open(QIODevice::ReadOnly);
    const QByteArray output = log.readAll();
    const std::string message = PeerStartFailure(m_name.toStdString(), outcome, output.right(2000).toStdString());
    // The whole output is searched, not just the 2000 bytes quoted, and only for a peer that ended
    // by itself.
    if (outcome == PeerStart::Ended && TellsPortTaken(output))
        throw PortTakenError(message);
    throw std::runtime_error(message);
}

void NodeProcess::Kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill(); // SIGKILL to the peer's own process id
        // Waits for the exit so that the child is reaped before the object goes on.
        m_process.waitForFinished();
    }
}

} // namespace kalvren::test
