#pragma once

#include "api/ExternalProcess.h"
#include "api/IProcessService.h"
#include "api/IProxyProvider.h"
#include "api/ReconnectHelper.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <cstdint>

namespace kalvren::peertopeer {

// Where the Tor program and its configuration are. Relative paths start at the current
// directory at the time of Start.
struct TorSettings {
    QString program = QStringLiteral("tor");
    // The configuration ("torrc"). Tor runs in its folder, so relative paths in it start there.
    // It must hold a "SocksPort" and a "HiddenServicePort" line each ending in a bare port
    // number, and a "HiddenServiceDir" line.
    QString torrc = QStringLiteral("tor/torrc");
};

// Runs the Tor program as a child process with a hidden service, and once Tor has bootstrapped
// offers its SOCKS listener (127.0.0.1 at the configured SocksPort) as the proxy for outgoing
// sockets and the hidden service's onion address as the public host name.
//
// After Start exactly one of these ends the boot: ProxyReady (bootstrap done and the address
// read), or ProxyFailed, for a configuration without both ports or a hidden-service folder, a
// program that cannot be started or ends before it is ready, a bootstrap Tor reports stuck, a
// missing address, or 10000 ms of Tor's start-up without output. Every failure but the last also stops the service. Tor's
// output is read line by line (standard error merged into standard output). A Tor that ends on
// its own while the service runs is started again after 10000 ms, at most 10 times in a row.
//
// Only the process this service started is ever stopped, and a new one is started only after
// the one before it has ended. The service state follows the current process: running once it
// has started, stopped once it has ended. Lives on the thread that owns it.
class TorService : public core::api::IProcessService, public core::api::IProxyProvider {
    Q_OBJECT
    Q_INTERFACES(kalvren::core::api::IService kalvren::core::api::IProxyProvider)

public:
    static constexpr int kBootTimeoutMs = 10000;
    static constexpr int kRestartDelayMs = 10000;
    static constexpr int kMaxRestarts = 10;
    // How long a stopped Tor has to end before it is killed, when the service has to wait for it.
    static constexpr int kStopTimeoutMs = 5000;
    // A longer output line is cut off there: no marker is that long.
    static constexpr int kMaxLineBytes = 64 * 1024;

    // `parent` is the parent of the service and of its proxy signals object.
    explicit TorService(TorSettings settings, QObject* parent = nullptr);
    // Stops Tor and waits for it to end.
    ~TorService() override;

    // "Tor"
    QString ServiceName() const override;
    log::Instance LogInstance() const override;
    // Reads the configuration and starts Tor; failures are announced with ProxyFailed.
    void Start() override;
    // Asks the running Tor to terminate; the state changes when it has ended.
    void Stop() override;

    // Ends a previous Tor, prepares a new process and reads the configuration; false (after
    // ProxyFailed and Stop) when the configuration is unusable.
    bool InitProxy() override;
    // SOCKS5 at 127.0.0.1 and the SocksPort, resolving host names itself; the default proxy
    // until Tor is first ready. Stop does not clear it.
    QNetworkProxy GetNetworkProxy() const override;
    // The onion address, "<56 characters>.onion"; empty until Tor is first ready.
    QString GetPublicHostName() const override;

    std::uint16_t SocksPort() const { return m_socksPort; }
    std::uint16_t HiddenServicePort() const { return m_hiddenServicePort; }
    // The current Tor's process id; 0 when none runs.
    qint64 ProcessId() const;

signals:
    void Started() override;
    void Stopped() override;
    void ServiceStateChanged(kalvren::core::api::IService::ServiceState state) override;
    void ServiceNotification(kalvren::core::api::NotificationType type, const QString& text) override;

private slots:
    void OnTorStarted();
    void OnTorError(QProcess::ProcessError error);
    void OnTorFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void ProcessTorLog();

private:
    void InitReconnectHelper();
    bool ParseTorrc();
    bool ParseOnionAddress();
    void ProcessTorLine(const QString& line);
    // Announces ProxyFailed and stops the service.
    void Fail();
    // Disconnects the process from the service, ends it, waiting for it, and deletes it later.
    void EndProcess(core::api::ExternalProcess* process);

    const TorSettings m_settings;
    core::api::ReconnectHelper* m_reconnectHelper;
    QPointer<core::api::ExternalProcess> m_process;
    // The absolute paths of the current start.
    QString m_torrc;
    QString m_hiddenServiceDir;
    QString m_onionAddress;
    std::uint16_t m_hiddenServicePort = 0;
    std::uint16_t m_socksPort = 0;
    QNetworkProxy m_proxy;
    QTimer* m_bootWatchdog;
    // Between Start and Stop: Tor is meant to run.
    bool m_running = false;
    // Output of the current process after its last complete line.
    QByteArray m_partialLine;
};

} // namespace kalvren::peertopeer
