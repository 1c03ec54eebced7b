#include "support/PrivateTorNetwork.h"

#include "support/EventLoop.h"
#include "support/LoopbackPorts.h"
#include "support/PeerStart.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace kalvren::test {
namespace {

constexpr int kAuthorities = 3;
constexpr int kRelays = 3;
// Key making and fingerprints are on the way to a start: waited for as one.
constexpr int kToolTimeoutMs = kPeerStartPatienceMs;
constexpr int kTorStopTimeoutMs = 5000;
constexpr char kBootstrapped[] = "Bootstrapped 100% (done): Done";

// Shared by every node and client: a testing network that votes every 10 s, gives every relay
// the flags a small network needs, and knows no directory but its own authorities.
const char kTestingNetwork[] = "TestingTorNetwork 1\n"
                               "UseDefaultFallbackDirs 0\n"
                               "ClientUseIPv6 0\n"
                               "AssumeReachable 1\n"
                               "PathsNeededToBuildCircuits 0.25\n"
                               "TestingDirAuthVoteExit *\n"
                               "TestingDirAuthVoteHSDir *\n"
                               "TestingDirAuthVoteGuard *\n"
                               "TestingMinExitFlagThreshold 0\n"
                               "V3AuthNIntervalsValid 2\n"
                               "ShutdownWaitLength 0\n"
                               "RunAsDaemon 0\n"
                               "Log notice stdout\n";

// Runs a tool to its end; its output, or nothing (with the reason in `error`).
bool RunTool(const QString& program, const QStringList& arguments, const QString& folder, const QByteArray& input,
    QString& error)
{
    QProcess tool;
    tool.setWorkingDirectory(folder);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForStarted(kToolTimeoutMs)) {
        error = program + ": " + tool.errorString();
        return false;
    }
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(kToolTimeoutMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        error = program + " failed: " + QString::fromUtf8(tool.readAll());
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    return true;
}

} // namespace

QString InstalledTorProgram()
{
    const QString found = QStandardPaths::findExecutable("tor");
    return found.isEmpty() ? QStandardPaths::findExecutable("tor", { "/usr/sbin", "/usr/bin" }) : found;
}

PrivateTorNetwork::PrivateTorNetwork() : m_program(InstalledTorProgram()) {}

PrivateTorNetwork::~PrivateTorNetwork()
{
    for (Node& node : m_nodes) {
        if (!node.process || node.process->state() == QProcess::NotRunning)
            continue;
        node.process->terminate();
        if (!node.process->waitForFinished(kTorStopTimeoutMs)) {
            node.process->kill();
            node.process->waitForFinished();
        }
    }
}

bool PrivateTorNetwork::Start(QString& error)
{
    if (m_program.isEmpty()) {
        error = "tor is not installed";
        return false;
    }
    const auto ports = FreeLoopbackPorts(2 * (kAuthorities + kRelays));
    for (int i = 0; i < kAuthorities + kRelays; ++i) {
        Node node;
        node.authority = i < kAuthorities;
        node.name = QStringLiteral("%1%2").arg(node.authority ? "auth" : "relay").arg(i);
        node.folder = m_folder.filePath(node.name);
        node.orPort = ports[2 * i];
        node.dirPort = ports[2 * i + 1];
        // Tor refuses a data folder that others may read.
        if (!QDir().mkpath(node.folder + "/keys")
            || !QFile::setPermissions(node.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            error = "cannot make " + node.folder;
            return false;
        }
        m_nodes.push_back(std::move(node));
    }

    for (const Node& node : m_nodes) {
        if (!node.authority)
            continue;
        QString fingerprint;
        if (!MakeAuthorityKeys(node, error) || !ReadFingerprint(node, fingerprint, error))
            return false;
        // The certificate names the authority's signing identity ("fingerprint <hex>").
        const QString certificate = QString::fromUtf8(ReadFile(node.folder + "/keys/authority_certificate"));
        const QRegularExpressionMatch v3 = QRegularExpression("^fingerprint ([0-9A-F]{40})$", QRegularExpression::MultilineOption)
                                               .match(certificate);
        if (!v3.hasMatch()) {
            error = "no fingerprint in the certificate of " + node.name;
            return false;
        }
        m_authorities += QStringLiteral("DirAuthority %1 orport=%2 no-v2 v3ident=%3 127.0.0.1:%4 %5\n")
                             .arg(node.name)
                             .arg(node.orPort)
                             .arg(v3.captured(1))
                             .arg(node.dirPort)
                             .arg(fingerprint);
    }

    for (Node& node : m_nodes) {
        const QString torrc = node.folder + "/torrc";
        if (!WriteFile(torrc, NodeConfiguration(node).toUtf8())) {
            error = "cannot write " + torrc;
            return false;
        }
        node.process = std::make_unique<QProcess>();
        node.process->setProcessChannelMode(QProcess::MergedChannels);
        node.process->setWorkingDirectory(node.folder);
        node.process->start(m_program, { "-f", torrc });
        if (!node.process->waitForStarted(kToolTimeoutMs)) {
            error = node.name + ": " + node.process->errorString();
            return false;
        }
    }
    return true;
}

bool PrivateTorNetwork::MakeAuthorityKeys(const Node& node, QString& error) const
{
    // An empty passphrase, from standard input; the keys are valid for 12 months.
    const QString program = QStandardPaths::findExecutable("tor-gencert");
    if (program.isEmpty()) {
        error = "tor-gencert is not installed";
        return false;
    }
    return RunTool(program,
        { "--create-identity-key", "--passphrase-fd", "0", "-m", "12", "-a", QStringLiteral("127.0.0.1:%1").arg(node.dirPort) },
        node.folder + "/keys", "\n", error);
}

bool PrivateTorNetwork::ReadFingerprint(const Node& node, QString& fingerprint, QString& error) const
{
    // Makes the relay's identity key in its data folder and writes "<nickname> <fingerprint>";
    // the made-up directory server is never contacted.
    if (!RunTool(m_program,
            { "--ignore-missing-torrc", "-f", node.folder + "/none", "--quiet", "--list-fingerprint", "--orport", "1",
                "--dirserver", "x 127.0.0.1:1 ffffffffffffffffffffffffffffffffffffffff", "--datadirectory", node.folder },
            node.folder, {}, error))
        return false;
    const QStringList parts = QString::fromUtf8(ReadFile(node.folder + "/fingerprint")).split(' ', Qt::SkipEmptyParts);
    if (parts.size() != 2) {
        error = "no fingerprint for " + node.name;
        return false;
    }
    fingerprint = parts[1].trimmed();
    return true;
}

QString PrivateTorNetwork::NodeConfiguration(const Node& node) const
{
    QString torrc = ClientConfiguration();
    torrc += QStringLiteral("Nickname %1\nDataDirectory %2\nSocksPort 0\nAddress 127.0.0.1\nOrPort 127.0.0.1:%3\n"
                            "DirPort 127.0.0.1:%4\nExitPolicy reject *:*\nContactInfo %1@test.invalid\n")
                 .arg(node.name, node.folder)
                 .arg(node.orPort)
                 .arg(node.dirPort);
    if (node.authority) {
        // The shortest voting schedule tor takes: a first consensus within about 20 s.
        torrc += "AuthoritativeDirectory 1\nV3AuthoritativeDirectory 1\n"
                 "TestingV3AuthInitialVotingInterval 10\nTestingV3AuthInitialVoteDelay 2\n"
                 "TestingV3AuthInitialDistDelay 2\nV3AuthVotingInterval 10\nV3AuthVoteDelay 2\nV3AuthDistDelay 2\n";
    }
    return torrc;
}

QString PrivateTorNetwork::ClientConfiguration() const
{
    return QString::fromLatin1(kTestingNetwork) + m_authorities;
}

bool PrivateTorNetwork::WaitUntilBootstrapped()
{
    return AwaitPeerStart(
               [&] {
                   // A relay is a client of the network too: once each of them has built a
                   // circuit, the authorities have agreed on a consensus that carries every relay.
                   // The authorities' own circuits are not needed.
                   bool all = true;
                   for (Node& node : m_nodes) {
                       node.output += node.process->readAll();
                       all = all && (node.authority || node.output.contains(kBootstrapped));
                   }
                   return all;
               },
               [&] {
                   return std::all_of(m_nodes.begin(), m_nodes.end(),
                       [](const Node& node) { return node.process->state() != QProcess::NotRunning; });
               },
               TurnEventLoop)
        == PeerStart::Answered;
}

std::vector<qint64> PrivateTorNetwork::ProcessIds() const
{
    std::vector<qint64> ids;
    for (const Node& node : m_nodes) {
        if (node.process)
            ids.push_back(node.process->processId());
    }
    return ids;
}

QString PrivateTorNetwork::Output() const
{
    constexpr int kLastLines = 15;
    QString all;
    for (const Node& node : m_nodes) {
        const QStringList lines = QString::fromUtf8(node.output).split('\n', Qt::SkipEmptyParts);
        all += "---- " + node.name + "\n" + lines.mid(std::max(0, int(lines.size()) - kLastLines)).join('\n') + "\n";
    }
    return all;
}

} // namespace kalvren::test
