#include "peertopeer/TorService.h"

#include "common/EnumName.h"
#include "common/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <optional>

namespace kalvren::peertopeer {
namespace {

constexpr auto kTorServiceLog = kalvren::log::TorService;
constexpr char kReadyMarker[] = "Bootstrapped 100% (done): Done";
constexpr char kStuckMarker[] = "Problem bootstrapping. Stuck at";

using kalvren::core::api::NotificationType;

// A port as a configuration line ends: a bare number from 1 to 65535.
std::optional<std::uint16_t> ReadPort(const QString& text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok, 10);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

} // namespace

TorService::TorService(TorSettings settings, QObject* parent)
    : IProcessService(parent)
    , IProxyProvider(parent)
    , m_settings(std::move(settings))
    , m_reconnectHelper(new core::api::ReconnectHelper(this))
    , m_bootWatchdog(new QTimer(this))
{
    m_bootWatchdog->setInterval(kBootTimeoutMs);
    m_bootWatchdog->setSingleShot(true);
    connect(m_bootWatchdog, &QTimer::timeout, ProxySignals(), &core::api::IProxyProviderSignals::ProxyFailed);
    InitReconnectHelper();
}

TorService::~TorService()
{
    KLOG(kTorServiceLog, kalvren::log::debug) << "Destroying";
    Stop();
    EndProcess(m_process);
}

void TorService::InitReconnectHelper()
{
    connect(m_reconnectHelper, &core::api::ReconnectHelper::Reconnect, this, [this] { Restart(); });
    m_reconnectHelper->SetMaxReconnectTryCount(kMaxRestarts);
    m_reconnectHelper->SetReconnectIntervalMs(kRestartDelayMs);
    m_reconnectHelper->SetReconnectEnabled(true);
}

QString TorService::ServiceName() const
{
    return QStringLiteral("Tor");
}

log::Instance TorService::LogInstance() const
{
    return kTorServiceLog;
}

void TorService::Start()
{
    KLOG(kTorServiceLog, kalvren::log::verbose) << "Start";
    if (!InitProxy())
        return;
    m_running = true;
    m_bootWatchdog->start();
    m_reconnectHelper->SetReconnectEnabled(true);
    m_process->StartProcess(QIODevice::ReadWrite);
}

void TorService::Stop()
{
    KLOG(kTorServiceLog, kalvren::log::verbose) << "Stop";
    m_running = false;
    m_reconnectHelper->SetReconnectEnabled(false);
    m_bootWatchdog->stop();
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->TerminateProcess();
}

bool TorService::InitProxy()
{
    // Two Tors cannot share a data folder: the one before has to be gone first.
    EndProcess(m_process);
    m_partialLine.clear();

    const QFileInfo torrc(m_settings.torrc);
    m_torrc = torrc.absoluteFilePath();
    m_process = new core::api::ExternalProcess(this);
    m_process->setProgram(m_settings.program);
    m_process->setArguments({ QStringLiteral("-f"), m_torrc });
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setWorkingDirectory(torrc.absolutePath());
    connect(m_process, &QProcess::started, this, &TorService::OnTorStarted);
    connect(m_process, &QProcess::errorOccurred, this, &TorService::OnTorError);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &TorService::OnTorFinished);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &TorService::ProcessTorLog);
    return ParseTorrc();
}

void TorService::EndProcess(core::api::ExternalProcess* process)
{
    if (process == nullptr)
        return;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->TerminateProcess();
        if (!process->waitForFinished(kStopTimeoutMs)) {
            KLOG(kTorServiceLog, kalvren::log::warning) << "Tor did not end in time, killing it";
            process->kill();
            process->waitForFinished(kStopTimeoutMs);
        }
    }
    process->deleteLater();
}

bool TorService::ParseTorrc()
{
    QFile file(m_torrc);
    std::optional<std::uint16_t> hiddenServicePort;
    std::optional<std::uint16_t> socksPort;
    QString hiddenServiceDir;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        QString line;
        while (in.readLineInto(&line)) {
            // Options are case-insensitive keywords at the start of a line; "#" starts a comment.
            const QString text = line.left(line.indexOf(QLatin1Char('#'))).trimmed();
            const QStringList parts = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            if (parts.size() < 2)
                continue;
            const QString& keyword = parts.front();
            if (keyword.compare(QLatin1String("HiddenServicePort"), Qt::CaseInsensitive) == 0)
                hiddenServicePort = ReadPort(parts.back());
            else if (keyword.compare(QLatin1String("SocksPort"), Qt::CaseInsensitive) == 0)
                socksPort = ReadPort(parts.back());
            else if (keyword.compare(QLatin1String("HiddenServiceDir"), Qt::CaseInsensitive) == 0)
                hiddenServiceDir = text.mid(keyword.size()).trimmed();
        }
    }
    if (!hiddenServicePort || !socksPort || hiddenServiceDir.isEmpty()) {
        KLOG(kTorServiceLog, kalvren::log::error) << "No usable SocksPort, HiddenServicePort and HiddenServiceDir in " << m_torrc;
        Fail();
        return false;
    }
    m_hiddenServicePort = *hiddenServicePort;
    m_socksPort = *socksPort;
    m_hiddenServiceDir = QFileInfo(QDir(QFileInfo(m_torrc).absolutePath()), hiddenServiceDir).absoluteFilePath();
    return true;
}

bool TorService::ParseOnionAddress()
{
    QFile file(QDir(m_hiddenServiceDir).filePath(QStringLiteral("hostname")));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        QString line;
        while (in.readLineInto(&line)) {
            if (line.contains(QLatin1String(".onion"), Qt::CaseInsensitive)) {
                m_onionAddress = line.trimmed();
                return true;
            }
        }
    }
    KLOG(kTorServiceLog, kalvren::log::error) << "No onion address in " << file.fileName();
    Fail();
    return false;
}

void TorService::Fail()
{
    emit ProxySignals()->ProxyFailed();
    Stop();
}

QNetworkProxy TorService::GetNetworkProxy() const
{
    return m_proxy;
}

QString TorService::GetPublicHostName() const
{
    return m_onionAddress;
}

qint64 TorService::ProcessId() const
{
    return m_process ? m_process->processId() : 0;
}

void TorService::ProcessTorLog()
{
    m_partialLine += m_process->readAllStandardOutput();
    int start = 0;
    for (int end = m_partialLine.indexOf('\n'); end >= 0; end = m_partialLine.indexOf('\n', start)) {
        // A line may have stopped the service: what Tor said after it no longer counts.
        if (!m_running)
            return;
        ProcessTorLine(QString::fromUtf8(m_partialLine.mid(start, end - start)).trimmed());
        start = end + 1;
    }
    m_partialLine.remove(0, start);
    if (m_partialLine.size() > kMaxLineBytes) {
        KLOG(kTorServiceLog, kalvren::log::warning) << "Tor output line longer than " << kMaxLineBytes << " bytes cut off";
        m_partialLine.clear();
    }
}

void TorService::ProcessTorLine(const QString& line)
{
    // Output during the start-up shows Tor is alive; once it is ready, silence is normal.
    if (m_bootWatchdog->isActive())
        m_bootWatchdog->start();
    KLOG(kTorServiceLog, kalvren::log::info) << "Tor process stdout: " << line;

    if (line.contains(QLatin1String(kReadyMarker))) {
        emit ServiceNotification(NotificationType::Success, CreateInfoMessage(QStringLiteral("Tor connected")));
        KLOG(kTorServiceLog, kalvren::log::debug) << "Tor connected";
        if (!ParseOnionAddress())
            return;
        emit ServiceNotification(
            NotificationType::Success, CreateInfoMessage(QStringLiteral("your onion address is: ") + m_onionAddress));
        KLOG(kTorServiceLog, kalvren::log::debug) << "Your onion address is : " << m_onionAddress;
        m_proxy = QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), m_socksPort);
        m_proxy.setCapabilities(m_proxy.capabilities() | QNetworkProxy::HostNameLookupCapability);
        m_bootWatchdog->stop();
        m_reconnectHelper->OnConnected();
        emit ProxySignals()->ProxyReady();
    } else if (line.contains(QLatin1String(kStuckMarker))) {
        const QString text
            = QStringLiteral("Tor process is stuck at boot. The process will end and the service will be stopped!");
        emit ServiceNotification(NotificationType::Error, CreateInfoMessage(text));
        KLOG(kTorServiceLog, kalvren::log::error) << text;
        Fail();
    }
}

void TorService::OnTorStarted()
{
    emit ServiceNotification(NotificationType::Success, CreateInfoMessage(QStringLiteral("Tor process started")));
    KLOG(kTorServiceLog, kalvren::log::debug) << "Tor process started";
    SetServiceState(ServiceState::Running);
}

void TorService::OnTorError(QProcess::ProcessError error)
{
    const QString text = QStringLiteral("Tor process error - ") + common::EnumName(error);
    emit ServiceNotification(NotificationType::Error, CreateInfoMessage(text));
    KLOG(kTorServiceLog, kalvren::log::error) << text;
    // No process runs, so no output will come to end the boot.
    if (error == QProcess::FailedToStart)
        Fail();
}

void TorService::OnTorFinished(int /*exitCode*/, QProcess::ExitStatus exitStatus)
{
    const QString text = QStringLiteral("Tor process stopped - ") + common::EnumName(exitStatus);
    emit ServiceNotification(NotificationType::Warning, CreateInfoMessage(text));
    KLOG(kTorServiceLog, kalvren::log::info) << text;
    SetServiceState(ServiceState::Stopped);
    if (!m_running)
        return;
    // A Tor that ends before it is ready ends the boot; one that was ready is started again.
    if (m_bootWatchdog->isActive())
        Fail();
    else
        m_reconnectHelper->OnDisconnected();
}

} // namespace kalvren::peertopeer
