#include "support/ElectrumServer.h"

#include "bitcoin/Codecs.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "support/BuildPaths.h"
#include "support/NodeProcess.h"
#include "support/PeerStart.h"
#include "support/PortRetry.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace kalvren::test {
namespace {

// How long the server may take to acknowledge a switch.
constexpr int kElectrumSwitchTimeoutMs = 60000;
// How long one look at the starting server's output waits.
constexpr int kStartOutputPollMs = 100;
// How long a restart waits for its port, when another process took it while the server was away.
constexpr auto kElectrumPortPatience = std::chrono::seconds(30);
constexpr int kMempoolPollMs = 2000;

} // namespace

std::string ModeName(ElectrumServerMode mode)
{
    switch (mode) {
    case ElectrumServerMode::Prompt: return "Prompt";
    case ElectrumServerMode::VersionRequired: return "VersionRequired";
    case ElectrumServerMode::SlowMempool: return "SlowMempool";
    case ElectrumServerMode::NoFeeEstimate: return "NoFeeEstimate";
    case ElectrumServerMode::LagAfterBlock: return "LagAfterBlock";
    case ElectrumServerMode::Protocol14: return "Protocol14";
    }
    return "Unknown";
}

std::string FaultName(ElectrumServerFault fault)
{
    switch (fault) {
    case ElectrumServerFault::HistoryLagsUnspent: return "HistoryLagsUnspent";
    case ElectrumServerFault::OutpointAtTwoHeights: return "OutpointAtTwoHeights";
    case ElectrumServerFault::StaleMempoolDelta: return "StaleMempoolDelta";
    case ElectrumServerFault::OneBlockBehind: return "OneBlockBehind";
    case ElectrumServerFault::SendMinedUnseen: return "SendMinedUnseen";
    case ElectrumServerFault::MidBlock: return "MidBlock";
    case ElectrumServerFault::RestartedBehind: return "RestartedBehind";
    case ElectrumServerFault::HeaderBrokenLink: return "HeaderBrokenLink";
    case ElectrumServerFault::HeaderBelowTarget: return "HeaderBelowTarget";
    case ElectrumServerFault::HeadersInTheOtherForm: return "HeadersInTheOtherForm";
    }
    return "Unknown";
}

std::string RuleName(HistoryLimitRule rule)
{
    switch (rule) {
    case HistoryLimitRule::ElectrumX: return "ElectrumX";
    case HistoryLimitRule::Electrs: return "Electrs";
    }
    return "Unknown";
}

std::string LieName(ElectrumServerLie lie)
{
    switch (lie) {
    case ElectrumServerLie::UnminedAsMined: return "UnminedAsMined";
    case ElectrumServerLie::UnminedAsMinedUnproven: return "UnminedAsMinedUnproven";
    case ElectrumServerLie::InflatedConfirmations: return "InflatedConfirmations";
    case ElectrumServerLie::InflatedVerbose: return "InflatedVerbose";
    case ElectrumServerLie::MadeUpOutput: return "MadeUpOutput";
    case ElectrumServerLie::MadeUpBytes: return "MadeUpBytes";
    case ElectrumServerLie::InnerNode: return "InnerNode";
    }
    return "Unknown";
}

ElectrumServer::ElectrumServer(const BcoinRegtest& node, const QString& feeRate, ElectrumServerMode mode)
    : m_node(node), m_feeRate(feeRate), m_mode(mode), m_certificate(QStringLiteral("electrum-test"))
{
    Start();
}

ElectrumServer::~ElectrumServer() { Kill(); }

QUrl ElectrumServer::Address() const { return QUrl(QStringLiteral("ssl://127.0.0.1:%1").arg(m_port)); }

void ElectrumServer::Start()
{
    // The first start takes the port the system gives it (a port picked here beforehand could be
    // taken by another test in between); a restart listens on the same port again.
    if (m_port == 0)
        Listen();
    else
        RestartOnItsPort([this] { Listen(); }, kElectrumPortPatience);
}

void ElectrumServer::Listen()
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString script = SourcePath(QStringLiteral("testpeers/electrum-server.js"));
    if (node.isEmpty() || !QFile::exists(SourcePath(QStringLiteral("testpeers/node_modules/bcoin"))))
        throw std::runtime_error("node or bcoin is missing: run scripts/install-deps.sh");
    const QString log = m_logDir.filePath(QStringLiteral("electrum-server.log"));
    const qint64 earlierLog = QFileInfo(log).size();
    m_process.setStandardErrorFile(log, QIODevice::Append);
    QStringList arguments { script, QStringLiteral("--port=%1").arg(m_port),
        QStringLiteral("--cert=") + m_certificate.CertificatePath(), QStringLiteral("--key=") + m_certificate.KeyPath(),
        QStringLiteral("--node-port=%1").arg(m_node.Port()), QStringLiteral("--api-key=") + QString::fromLatin1(m_node.ApiKey()),
        QStringLiteral("--broadcast-log=") + BroadcastLogPath() };
    switch (m_mode) {
    case ElectrumServerMode::Prompt: break;
    case ElectrumServerMode::VersionRequired: arguments << QStringLiteral("--require-version"); break;
    case ElectrumServerMode::SlowMempool: arguments << QStringLiteral("--mempool-poll-ms=%1").arg(kMempoolPollMs); break;
    case ElectrumServerMode::NoFeeEstimate: arguments << QStringLiteral("--no-fee-estimate"); break;
    case ElectrumServerMode::LagAfterBlock:
        arguments << QStringLiteral("--mempool-poll-ms=%1").arg(kMempoolPollMs) << QStringLiteral("--lag-after-block");
        break;
    case ElectrumServerMode::Protocol14: arguments << QStringLiteral("--max-protocol=1.4"); break;
    }
    if (!m_feeRate.isEmpty() && m_mode != ElectrumServerMode::NoFeeEstimate)
        arguments << QStringLiteral("--fee-rate=") + m_feeRate;
    m_process.start(node, NodeRuntimeOptions() + arguments);
    if (!m_process.waitForStarted())
        throw std::runtime_error("the Electrum server did not start: " + m_process.errorString().toStdString());
    QByteArray output;
    const PeerStart outcome = AwaitPeerStart(
        [&] {
            output += m_process.readAllStandardOutput();
            return output.contains('\n');
        },
        [this] { return m_process.state() != QProcess::NotRunning; },
        [this] { m_process.waitForReadyRead(kStartOutputPollMs); });
    if (outcome != PeerStart::Answered) {
        Kill();
        QFile errors(log);
        errors.open(QIODevice::ReadOnly);
        errors.seek(earlierLog);
        const QByteArray said = errors.readAll();
        const std::string message = PeerStartFailure("the Electrum server", outcome, said.right(2000).toStdString());
        if (outcome == PeerStart::Ended && TellsPortTaken(said))
            throw PortTakenError(message);
        throw std::runtime_error(message);
    }
    if (!output.startsWith("listening ")) {
        Kill();
        throw std::runtime_error("the Electrum server said: " + output.toStdString());
    }
    if (m_port == 0)
        m_port = static_cast<quint16>(output.mid(10, output.indexOf('\n') - 10).trimmed().toUInt());
    if (m_port == 0) {
        Kill();
        throw std::runtime_error("the Electrum server named no port: " + output.toStdString());
    }
}

void ElectrumServer::WaitForMempoolRefresh(std::chrono::milliseconds timeout)
{
    if (!PollsItsMempool(m_mode))
        throw std::logic_error("this server does not poll its mempool");
    // Refreshes already reported are passed over: the wait is for the next one.
    do
        m_process.readAllStandardOutput();
    while (m_process.waitForReadyRead(0));
    QByteArray output;
    while (!output.contains("mempool refreshed\n")) {
        if (!m_process.waitForReadyRead(static_cast<int>(timeout.count())))
            throw std::runtime_error("the Electrum server did not refresh its mempool view");
        output += m_process.readAllStandardOutput();
    }
}

void ElectrumServer::HoldMempoolView()
{
    if (!PollsItsMempool(m_mode))
        throw std::logic_error("this server does not poll its mempool");
    Switch("hold-mempool-view\n", "mempool view held\n");
}

void ElectrumServer::ReleaseMempoolView() { Switch("release-mempool-view\n", "mempool view released\n"); }

void ElectrumServer::DropNextBroadcastAnswer() { Switch("drop-next-broadcast-answer\n", "dropping next broadcast answer\n"); }

void ElectrumServer::Hold(const char* command, const char* acknowledgement)
{
    Switch(command, acknowledgement);
    m_outputSinceHold.clear();
}

bool ElectrumServer::PrintedSinceHold(const char* line)
{
    m_process.waitForReadyRead(0);
    m_outputSinceHold += m_process.readAllStandardOutput();
    return m_outputSinceHold.contains(line);
}

void ElectrumServer::HoldNextBroadcast() { Hold("hold-next-broadcast\n", "holding next broadcast\n"); }

bool ElectrumServer::HeldTransactionLookedUp() { return PrintedSinceHold("held transaction looked up\n"); }

void ElectrumServer::ReleaseHeldBroadcast() { Switch("release-held-broadcast\n", "held broadcast released\n"); }

void ElectrumServer::HoldBlockHeaders() { Hold("hold-block-headers\n", "holding block headers\n"); }

bool ElectrumServer::BlockHeadersHeld() { return PrintedSinceHold("block headers held\n"); }

void ElectrumServer::ReleaseBlockHeaders() { Switch("release-block-headers\n", "block headers released\n"); }

void ElectrumServer::SetFeeRate(const QString& feeRate)
{
    bool isNumber = false;
    if (!(feeRate.toDouble(&isNumber) > 0) || !isNumber)
        throw std::invalid_argument("no fee rate: " + feeRate.toStdString());
    if (m_mode == ElectrumServerMode::NoFeeEstimate)
        throw std::logic_error("this server answers no fee estimate");
    const std::string rate = feeRate.toStdString();
    Switch(("fee-rate " + rate + "\n").c_str(), ("fee rate " + rate + "\n").c_str());
    m_feeRate = feeRate;
}

void ElectrumServer::SwitchOn(ElectrumServerFault fault)
{
    // The server's names of the faults.
    const char* name = "";
    switch (fault) {
    case ElectrumServerFault::HistoryLagsUnspent: name = "history-lags-unspent"; break;
    case ElectrumServerFault::OutpointAtTwoHeights: name = "outpoint-at-two-heights"; break;
    case ElectrumServerFault::StaleMempoolDelta: name = "stale-mempool-delta"; break;
    case ElectrumServerFault::OneBlockBehind: name = "one-block-behind"; break;
    case ElectrumServerFault::SendMinedUnseen: name = "send-mined-unseen"; break;
    case ElectrumServerFault::MidBlock: name = "mid-block"; break;
    case ElectrumServerFault::RestartedBehind: name = "restarted-behind"; break;
    case ElectrumServerFault::HeaderBrokenLink: name = "header-broken-link"; break;
    case ElectrumServerFault::HeaderBelowTarget: name = "header-below-target"; break;
    case ElectrumServerFault::HeadersInTheOtherForm: name = "headers-other-form"; break;
    }
    Switch((std::string("fault-on ") + name + "\n").c_str(), (std::string("fault ") + name + " on\n").c_str());
}

void ElectrumServer::SwitchOn(ElectrumServerLie lie, const std::optional<bitcoin::Output>& madeUp)
{
    // The server's names of the lies, and whether they show the made-up output.
    const char* name = "";
    bool paying = false;
    switch (lie) {
    case ElectrumServerLie::UnminedAsMined: name = "unmined-as-mined"; break;
    case ElectrumServerLie::UnminedAsMinedUnproven: name = "unmined-as-mined-unproven"; break;
    case ElectrumServerLie::InflatedConfirmations: name = "inflated-confirmations"; break;
    case ElectrumServerLie::InflatedVerbose: name = "inflated-verbose"; break;
    case ElectrumServerLie::MadeUpOutput: name = "made-up-output"; paying = true; break;
    case ElectrumServerLie::MadeUpBytes: name = "made-up-bytes"; paying = true; break;
    case ElectrumServerLie::InnerNode: name = "inner-node"; paying = true; break;
    }
    if (paying && !madeUp)
        throw std::invalid_argument("the lie " + LieName(lie) + " shows a made-up output");
    std::string command = std::string("lie-on ") + name;
    if (paying)
        command += " " + crypto::EncodeHex(madeUp->GetScript().GetBytes()) + " " + std::to_string(madeUp->GetValue());
    Switch((command + "\n").c_str(), (std::string("lie ") + name + " on\n").c_str());
}

std::string ElectrumServer::InnerNodeOfTip(BcoinRegtest& node)
{
    const auto hash = node.Rpc("getblockhash", { node.GetBlockCount() }).get<std::string>();
    const nlohmann::json txids = node.Rpc("getblock", { hash, true, false }).at("tx");
    if (txids.size() < 2)
        throw std::runtime_error("the tip block holds fewer than two transactions");
    crypto::Bytes pair;
    for (int leaf = 0; leaf < 2; ++leaf) {
        const crypto::Hash256 internal = *bitcoin::DecodeHash(txids.at(leaf).get<std::string>());
        pair.insert(pair.end(), internal.begin(), internal.end());
    }
    return bitcoin::EncodeHash(crypto::DoubleSha256(pair));
}

void ElectrumServer::LimitHistory(HistoryLimitRule rule, int entries)
{
    if (entries < 1)
        throw std::invalid_argument("no history limit: " + std::to_string(entries));
    // The server's names of the rules.
    const char* name = rule == HistoryLimitRule::ElectrumX ? "electrumx" : "electrs";
    const std::string limit = std::string(name) + " " + std::to_string(entries);
    Switch(("history-limit " + limit + "\n").c_str(), ("history limit " + limit + "\n").c_str());
}

void ElectrumServer::Withhold(const std::string& txid)
{
    const auto hash = bitcoin::DecodeHash(txid);
    if (!hash)
        throw std::invalid_argument("no txid: " + txid);
    // The server takes lower-case hex only.
    const std::string shown = bitcoin::EncodeHash(*hash);
    Switch(("withhold " + shown + "\n").c_str(), ("withholding " + shown + "\n").c_str());
}

void ElectrumServer::WithholdSpendsOf(const std::string& txid, std::int64_t vout)
{
    const auto hash = bitcoin::DecodeHash(txid);
    if (!hash || vout < 0)
        throw std::invalid_argument("no outpoint: " + txid + ":" + std::to_string(vout));
    const std::string outpoint = bitcoin::EncodeHash(*hash) + ":" + std::to_string(vout);
    Switch(("withhold-spends " + outpoint + "\n").c_str(), ("withholding spends of " + outpoint + "\n").c_str());
}

void ElectrumServer::SwitchFaultsOff() { Switch("faults-off\n", "faults off\n"); }

void ElectrumServer::Switch(const char* command, const char* acknowledgement)
{
    m_process.write(command);
    QByteArray output;
    while (!output.contains(acknowledgement)) {
        if (!m_process.waitForReadyRead(kElectrumSwitchTimeoutMs))
            throw std::runtime_error(std::string("the Electrum server did not take the switch ") + command);
        output += m_process.readAllStandardOutput();
    }
}

QString ElectrumServer::BroadcastLogPath() const { return m_logDir.filePath(QStringLiteral("broadcasts.log")); }

std::vector<std::string> ElectrumServer::Broadcasts() const
{
    std::vector<std::string> broadcasts;
    QFile log(BroadcastLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return broadcasts;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (!line.isEmpty())
            broadcasts.push_back(line.toStdString());
    }
    return broadcasts;
}

void ElectrumServer::Kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill(); // SIGKILL to the server's own process id
        m_process.waitForFinished();
    }
}

} // namespace kalvren::test
