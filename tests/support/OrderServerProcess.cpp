/*
 * Runs the order server as a child process and learns its port from what it prints. The
 * constructor builds the command line, starts the program with its output sent to files, and polls
 * the stdout file until the listening line appears; it returns only with a port, and throws
 * otherwise. The accessors read those same files afresh on each call. Stop() and Kill() share
 * m_pid, m_stopped and m_exitCode, so that the end is recorded once and later calls leave the
 * process id alone.
 */
#include "support/OrderServerProcess.h"

#include "support/PeerStart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <stdexcept>
#include <string>

#include <signal.h>
#include <sys/types.h>

namespace kalvren::test {
namespace {

constexpr int kOrderServerStopTimeoutMs = 30000;
constexpr int kPollMs = 20;

QString ReadText(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened, such as one not created yet, reads as empty text, so polling
    // may begin before the server has written anything.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The certificate of every server of this test process that is given none: the process's one
// pair of its name (TestCertificate), which the clients' pins hold whatever port a server gets.
std::shared_ptr<const TestCertificate> ProcessCertificate()
{
    return std::make_shared<const TestCertificate>(QStringLiteral("orders-test"));
}

int ExitCodeOf(const QProcess& process)
{
    // exitCode() means something only after a normal exit; a child ended by a signal is given as
    // -1.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

OrderServerProcess::OrderServerProcess() : OrderServerProcess(Options {}) { }

OrderServerProcess::OrderServerProcess(const Options& options)
    : m_certificate(options.certificate ? options.certificate : ProcessCertificate())
{
    const QString program = ProgramPath();
    if (program.isEmpty())
        throw std::runtime_error("kalvren-orderserver not found; build it or set KALVREN_ORDER_SERVER");
    if (!m_dataDir.isValid() || !m_outputDir.isValid())
        throw std::runtime_error("no temporary folders for the order server");

    // Port 0 lets the system choose a free port, so servers started side by side do not collide.
    // The number is read back from the output below.
    QStringList arguments { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--cert-dir"),
        QFileInfo(m_certificate->CertificatePath()).absolutePath(), QStringLiteral("--log-dir"),
        m_outputDir.filePath(QStringLiteral("logs")), options.testnet ? QStringLiteral("--testnet")
                                                                      : QStringLiteral("--mainnet") };
    QDir(m_outputDir.path()).mkpath(QStringLiteral("logs"));
    if (!options.metrics.isEmpty())
        arguments << QStringLiteral("--metrics") << options.metrics;
    arguments << options.extraArguments;

    // Its output goes to files: nothing has to read a pipe for the server to go on.
    m_process = std::make_unique<QProcess>();
    if (options.descriptorLimit > 0) {
        // The shell lowers both limits and becomes the server, which keeps its process id.
        m_process->setProgram(QStringLiteral("/bin/sh"));
        // After -c and its script, sh takes the next argument as $0 and the rest as $@, so the
        // program and its arguments arrive unchanged, spaces included. With a limit of 64 the
        // script begins "ulimit -n 64"; should that fail, && keeps the server from starting
        // without the limit.
        m_process->setArguments(QStringList { QStringLiteral("-c"),
                                    QStringLiteral("ulimit -n %1 && exec \"$0\" \"$@\"").arg(options.descriptorLimit),
                                    program }
            + arguments);
    } else {
        m_process->setProgram(program);
        m_process->setArguments(arguments);
    }
    m_process->setStandardOutputFile(m_outputDir.filePath(QStringLiteral("stdout")));
    m_process->setStandardErrorFile(m_outputDir.filePath(QStringLiteral("stderr")));
    // An environment set on a QProcess replaces the inherited one whole, so it starts as a copy of
    // the test's own and only XDG_DATA_HOME differs.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dataDir.path());
    m_process->setProcessEnvironment(environment);
    m_process->start();
    if (!m_process->waitForStarted())
        throw std::runtime_error("kalvren-orderserver did not start: " + program.toStdString());
    // Kept in a field because QProcess reports 0 once the child has ended.
    m_pid = m_process->processId();

    static const QRegularExpression listening(QStringLiteral("^listening on .*:(\\d+)$"),
        QRegularExpression::MultilineOption);
    QRegularExpressionMatch match;
    // waitForFinished() does two jobs here: it spaces the polls by 20 ms, and it lets QProcess
    // notice the child's end. No event loop turns meanwhile, so without it state() would go on
    // saying that the process runs.
    const PeerStart outcome = AwaitPeerStart(
        [&] {
            match = listening.match(Output());
            return match.hasMatch();
        },
        [this] { return m_process->state() != QProcess::NotRunning; }, [this] { m_process->waitForFinished(kPollMs); });
    if (outcome == PeerStart::Answered) {
        m_port = static_cast<quint16>(match.captured(1).toUInt());
        return;
    }
    std::string name = "kalvren-orderserver";
    if (outcome == PeerStart::Ended) {
        m_stopped = true;
        m_exitCode = ExitCodeOf(*m_process);
        name += " (exit code " + std::to_string(m_exitCode) + ")";
    } else {
        // The destructor does not run when a constructor throws, so the server that hangs has to
        // be stopped here. Its error output is read afterwards and includes what it wrote while
        // stopping.
        Stop();
    }
    throw std::runtime_error(PeerStartFailure(name, outcome, Errors().toStdString()));
}

OrderServerProcess::~OrderServerProcess()
{
    Stop();
}

QString OrderServerProcess::Url() const
{
    return QStringLiteral("wss://127.0.0.1:%1").arg(m_port);
}

QString OrderServerProcess::Output() const
{
    return ReadText(m_outputDir.filePath(QStringLiteral("stdout")));
}

QString OrderServerProcess::Errors() const
{
    return ReadText(m_outputDir.filePath(QStringLiteral("stderr")));
}

QString OrderServerProcess::Log() const
{
    return ReadText(m_outputDir.filePath(QStringLiteral("logs/orderserviceserver.log")));
}

int OrderServerProcess::Stop(int signal)
{
    // A process id of 0 or below must not reach kill(), which would signal a whole group of
    // processes. Once the child has been reaped, its id may belong to another process, hence the
    // flag.
    if (m_stopped || m_pid <= 0)
        return m_exitCode;
    ::kill(static_cast<pid_t>(m_pid), signal);
    if (m_process->waitForFinished(kOrderServerStopTimeoutMs)) {
        m_stopped = true;
        m_exitCode = ExitCodeOf(*m_process);
        return m_exitCode;
    }
    // The server outlasted the 30 s given to it; Kill() also sets the exit code to -1.
    Kill();
    return m_exitCode;
}

void OrderServerProcess::Kill()
{
    if (m_stopped || m_pid <= 0)
        return;
    m_stopped = true;
    ::kill(static_cast<pid_t>(m_pid), SIGKILL);
    m_process->waitForFinished();
    m_exitCode = -1;
}

QString OrderServerProcess::ProgramPath()
{
    const QString fromEnvironment = qEnvironmentVariable("KALVREN_ORDER_SERVER");
    // A path set in the environment is final: if it is not executable the result is empty, and the
    // constructor throws instead of quietly running another build.
    if (!fromEnvironment.isEmpty())
        return QFileInfo(fromEnvironment).isExecutable() ? fromEnvironment : QString();
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString& candidate :
        { here.filePath(QStringLiteral("kalvren-orderserver")),
            here.filePath(QStringLiteral("../src/orderserver/kalvren-orderserver")) }) {
        if (QFileInfo(candidate).isExecutable())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return QString();
}

} // namespace kalvren::test
