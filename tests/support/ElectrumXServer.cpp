/*
 * Runs two child processes over a regtest node: a shim that speaks to the node, and an ElectrumX
 * whose daemon URL points at the shim. The constructor therefore starts the shim first, waits for
 * each process to print its ready text, and then has AwaitNodeTip ask ElectrumX for the node's
 * height. That check uses the plain TCP port, while Address gives out the TLS one. Both logs lie
 * in the scratch folder, from which the error messages quote their ends.
 */
#include "support/ElectrumXServer.h"

#include "support/BuildPaths.h"
#include "support/LoopbackPorts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace kalvren::test {
namespace {

// Indexing the node's chain comes before the ports open: a few hundred blocks take seconds.
constexpr int kStartTimeoutMs = 120000;
// Stop can spend this twice, once after terminate and once after kill, so up to 30 s for one
// process.
constexpr int kStopTimeoutMs = 15000;

std::string Tail(const QString& path)
{
    // Gives the last 3000 bytes, which may begin in the middle of a line. A log that cannot be
    // opened yields an empty string, so an error message can still be put together.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().right(3000).toStdString();
}

// The height in a "blockchain.headers.subscribe" answer or notification; -1 for another line.
int HeightIn(const QByteArray& line)
{
    // With exceptions off, a line that is not JSON parses to a discarded value, which is no object
    // and so ends as -1.
    const auto value = nlohmann::json::parse(line.toStdString(), nullptr, false);
    if (!value.is_object())
        return -1;
    // Id 2 is the one AwaitNodeTip gives its subscription. The answer carries the header in
    // "result", a later notification carries it as the first of its "params".
    if (value.value("id", 0) == 2 && value.contains("result") && value["result"].is_object())
        return value["result"].value("height", -1);
    const auto params = value.find("params");
    if (value.value("method", "") == "blockchain.headers.subscribe" && params != value.end() && params->is_array()
        && !params->empty() && params->front().is_object())
        return params->front().value("height", -1);
    return -1;
}

} // namespace

std::string VersionTestName(const ElectrumXVersion& version)
{
    // "1.18" becomes "ElectrumX118": the dots go because GoogleTest allows only letters, digits
    // and underscores in the names of parameterised tests.
    std::string name = std::string("ElectrumX") + version.name;
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    return name;
}

QString ElectrumXFolder()
{
    const QString folder = QDir::cleanPath(SourcePath(QStringLiteral("../shared/electrumx")));
    return QFile::exists(folder + QStringLiteral("/start.sh")) ? folder : QString();
}

ElectrumXServer::ElectrumXServer(BcoinRegtest& node, const ElectrumXVersion& version)
    : m_node(node), m_certificate(QStringLiteral("electrumx-test"))
{
    const QString folder = ElectrumXFolder();
    if (folder.isEmpty())
        throw std::runtime_error("no ElectrumX beside the project (../shared/electrumx)");
    // The first port is the shim's and is not kept, since only ElectrumX's daemon URL below needs
    // it.
    const std::vector<std::uint16_t> ports = FreeLoopbackPorts(3);
    m_tcpPort = ports[1];
    m_sslPort = ports[2];
    StartAndAwait(m_shim, QStringLiteral("/usr/bin/python3"),
        { folder + QStringLiteral("/bcoin-shim.py"), QString::number(ports[0]),
            QStringLiteral("http://127.0.0.1:%1/").arg(node.Port()), QString::fromLatin1(node.ApiKey()), QStringLiteral("--quiet") },
        m_scratch.filePath(QStringLiteral("shim.log")), "bcoin-shim listening");
    StartAndAwait(m_electrumx, QStringLiteral("/bin/bash"),
        { folder + QStringLiteral("/start.sh"), QStringLiteral("--version"), QString::fromLatin1(version.name),
            QStringLiteral("--work"), m_scratch.filePath(QStringLiteral("electrumx")), QStringLiteral("--daemon-url"),
            QStringLiteral("http://x:x@127.0.0.1:%1/").arg(ports[0]), QStringLiteral("--tcp"), QString::number(m_tcpPort),
            QStringLiteral("--ssl"), QString::number(m_sslPort), QStringLiteral("--cert"), m_certificate.CertificatePath(),
            QStringLiteral("--key"), m_certificate.KeyPath(), QStringLiteral("--fresh") },
        m_scratch.filePath(QStringLiteral("electrumx.log")), "listening tcp");
    // A destructor does not run for an object whose constructor throws, so both processes are
    // stopped here. The log is read before that, so that it ends with what was written during the
    // wait and not with the shutdown.
    if (!AwaitNodeTip()) {
        const std::string tail = LogTail();
        Stop(m_electrumx);
        Stop(m_shim);
        throw std::runtime_error("ElectrumX did not report the node's tip: " + tail);
    }
}

ElectrumXServer::~ElectrumXServer()
{
    // The reverse of the starting order: ElectrumX still has its daemon URL served while it shuts
    // down.
    Stop(m_electrumx);
    Stop(m_shim);
}

QUrl ElectrumXServer::Address() const { return QUrl(QStringLiteral("ssl://127.0.0.1:%1").arg(m_sslPort)); }

void ElectrumXServer::StartAndAwait(
    QProcess& process, const QString& program, const QStringList& arguments, const QString& log, const QByteArray& ready)
{
    // Standard error goes to the file, so the loop below sees standard output alone. It searches
    // all the output gathered so far, as the ready text can arrive split over two reads.
    process.setStandardErrorFile(log);
    process.start(program, arguments);
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (!output.contains(ready)) {
        // One timer covers the whole wait, however many pieces the output comes in: after 100 s,
        // 20 000 ms are left.
        const qint64 left = kStartTimeoutMs - waited.elapsed();
        if (left <= 0 || process.state() == QProcess::NotRunning || !process.waitForReadyRead(static_cast<int>(left))) {
            // A process may print the ready text just before the wait ends, so what is still
            // buffered is looked at once more before giving up.
            output += process.readAllStandardOutput();
            if (output.contains(ready))
                break;
            Stop(process);
            throw std::runtime_error(program.toStdString() + " " + arguments.value(0).toStdString()
                + " did not come up; it printed: " + output.toStdString() + "\nits log: " + Tail(log));
        }
        output += process.readAllStandardOutput();
    }
}

void ElectrumXServer::Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // ElectrumX flushes its database on SIGTERM; what does not end is killed.
    process.terminate();
    if (!process.waitForFinished(kStopTimeoutMs)) {
        process.kill();
        process.waitForFinished(kStopTimeoutMs);
    }
}

bool ElectrumXServer::AwaitNodeTip(std::chrono::milliseconds timeout)
{
    // The tip is read once, so blocks mined during the wait are not waited for.
    const int tip = m_node.GetBlockCount();
    QElapsedTimer waited;
    waited.start();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_tcpPort);
    if (!socket.waitForConnected(static_cast<int>(timeout.count())))
        return false;
    // Subscribed, the server tells each new tip without being asked again.
    socket.write(R"({"jsonrpc": "2.0", "method": "server.version", "params": ["kalvren-test", ["1.4", "1.6"]], "id": 1})"
                 "\n"
                 R"({"jsonrpc": "2.0", "method": "blockchain.headers.subscribe", "params": [], "id": 2})"
                 "\n");
    QByteArray received;
    for (;;) {
        int newline = 0;
        // Takes out every complete line and leaves an unfinished one in the buffer for the next
        // read. The "server.version" answer gives -1, which is below any tip.
        while ((newline = received.indexOf('\n')) >= 0) {
            const QByteArray line = received.left(newline);
            received.remove(0, newline + 1);
            if (HeightIn(line) >= tip)
                return true;
        }
        const qint64 left = timeout.count() - waited.elapsed();
        if (left <= 0 || !socket.waitForReadyRead(static_cast<int>(left)))
            return false;
        received += socket.readAll();
    }
}

std::string ElectrumXServer::LogTail() const
{
    // These files hold standard error only; what a process printed to standard output is not in
    // them.
    return "ElectrumX:\n" + Tail(m_scratch.filePath(QStringLiteral("electrumx.log"))) + "\nshim:\n"
        + Tail(m_scratch.filePath(QStringLiteral("shim.log")));
}

} // namespace kalvren::test
