#pragma once

#include "network/CertificatePins.h"
#include "api/INetworkService.h"
#include "config/Config.h"
#include "network/INetworkMessage.h"
#include "network/LinkDeadline.h"
#include "network/Outage.h"
#include "network/PendingRequests.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace kalvren::core::api {
class IConfigurator;
} // namespace kalvren::core::api

namespace kalvren::electrum {

class LineBuffer;

// How long the observer waits; shorter only in tests.
struct ElectrumObserverTiming {
    // A request's wait for its answer, the handshake's included (core::LinkDeadline).
    core::DeadlineBounds deadline;
    // The waits between connection attempts while the server cannot be reached (core::BackOff).
    int firstReconnectMs = 1000;
    int reconnectCeilingMs = 60000;
};

// A Bitcoin-like chain's connection to one of its configured Electrum servers (the account's own
// or a witness): a TLS connection carrying JSON-RPC lines, reconnected after every drop while started,
// the waits growing from about a second to about a minute while the server cannot be reached.
// Each connection opens with "server.version" and counts as connected only once the server has
// accepted it; a refusal, or no answer within the link's deadline, drops the connection like a
// failure. A request waits as long as the link's measured round trips show it needs, within the
// timing's bounds; a slow answer is no failure and leaves the connection as it is. The loss of
// the connection fails every request still waiting (3 "timeout"): no answer can come any more.
// A request that waits longer than core::kSlowAnswerAfter is reported ("slow answer", Debug).
// Each outage is logged once as it begins and once as it ends, with its length and attempts.
// It lives on the main thread; requests are sent from worker threads with SendRequest, and
// each answer goes to the waiting request whose id it carries.
class ElectrumObserver : public core::api::INetworkService {
    Q_OBJECT

public:
    // The longest line taken from a server; a longer one is dropped.
    static constexpr int kMaxLineBytes = 16 * 1024 * 1024;

    // `serverKey` names the chain's section of the configured "servers" (the chain table's
    // electrum_server_key), `serverIndex` which of its servers (config::Config::GetNodeServerAddresses)
    // the observer connects to: 0 the account's own, a higher one a witness, whose log lines and
    // service name carry its number and address. The account's own server is read again from
    // `configurator` at each connection, so that a changed configuration moves it to another
    // server; a witness keeps the address it was made with. `configurator` may be null (no
    // server), and otherwise outlives the observer.
    ElectrumObserver(core::api::IConfigurator* configurator, std::string serverKey, QObject* parent = nullptr,
        const ElectrumObserverTiming& timing = ElectrumObserverTiming(), std::size_t serverIndex = 0);
    ~ElectrumObserver() override;

    void Connect() override;
    void Disconnect() override;
    void Reconnect() override;
    // "ElectrumObserver", a witness's with its number ("ElectrumObserver witness 1").
    QString ServiceName() const override;
    log::Instance LogInstance() const override;

    // Registers a request so that the answer with its id reaches it. The table does not keep
    // the request alive: an entry leaves it when answered, when its request is destroyed, or
    // when SendRequest stops waiting.
    void EnqueueRequest(const std::shared_ptr<core::INetworkMessage>& request);
    // Hands one received JSON value to the request whose id it carries, and returns that
    // request; a value without "id" is a server notification.
    std::shared_ptr<core::INetworkMessage> ProcessMessage(const nlohmann::json& message);
    // Requests registered and not yet answered, given up or destroyed.
    std::size_t PendingRequestCount() const;
    // Requests registered since the observer was made (EnqueueRequest, so every SendRequest),
    // whatever became of them; the connection's own "server.version" is none. What a caller's
    // work cost in requests is the difference over it. Any thread.
    std::uint64_t RequestsSent() const { return m_requestsSent.load(std::memory_order_relaxed); }
    // Bytes received of a line not finished yet.
    int UnfinishedLineBytes() const;
    // How long the next request waits for its answer; any thread.
    std::chrono::milliseconds RequestDeadline() const { return m_deadline.Current(); }
    // The protocol the server agreed in this connection's "server.version" ("1.4.3", "1.6"), the
    // last connection's while none is up; empty before any agreed one. Any thread.
    std::string AgreedProtocol() const;
    // Asks for a connection attempt at once when none is up, whatever wait was under way: the
    // user asked for fresh data.
    void RetryNow();
    // Ends the connection and makes a new one at once, to the server configured now: the
    // account's own server was named anew. Nothing while the observer is stopped. The
    // observer's thread.
    void ReconnectNow();
    // Leaves a server that answers but cannot be believed, `reason` saying why: like a failure,
    // it begins an outage logged once, the connection is dropped and tried again after the
    // back-off. A connection accepted again does not end that outage: only ServerFoundSound does,
    // so a server that keeps failing the same way is told once. The observer's thread.
    void DropFailingServer(const QString& reason);
    // The judge that left the server as failing found its answers sound again (a header sync
    // succeeded): the outage DropFailingServer began ends here. The observer's thread.
    void ServerFoundSound();
    // Whether the server was left as failing and its answers have not been found sound since. The
    // observer's thread.
    bool LeftFailing() const { return m_leftFailing; }

    // Sends one request built from `args` and waits up to RequestDeadline for its result;
    // failures are thrown as kalvren::core::Error (3 "timeout" when no answer came). Call it
    // from a worker thread: on the main thread it fails at once, since the answer could only
    // arrive there. Callers check GetConnectionState first.
    template <typename T, typename Request, typename... Args> T SendRequest(Args&&... args)
    {
        static_assert(std::is_same_v<typename Request::ResultType, T>, "the request's result type is T");
        const auto request = std::make_shared<Request>(std::forward<Args>(args)...);
        EnqueueRequest(request);
        const core::PendingRequests::Entry entry(m_pending, request->GetId());
        return core::ExchangeOnLink<T>(
            m_deadline, *request, [&] { emit Send(request->GetRequestLine()); }, [this] { ReportSlowAnswer(); });
    }

signals:
    // One request line, written on the observer's thread whatever thread emits it.
    void Send(const QString& line);
    // A received value without "id", as compact JSON.
    void NewNotification(const QByteArray& notification);

private slots:
    void OnReceived();
    void OnSend(const QString& line) const;
    void OnSocketConnected();
    void OnSocketDisconnected();
    void OnSocketError(QAbstractSocket::SocketError error);
    void OnSocketSateChanged(QAbstractSocket::SocketState state);
    void OnSocketEncrypted();
    void OnSocketPeerVerifyError(const QSslError& error);
    void OnSocketSslErrors(const QList<QSslError>& errors);
    void OnSocketModeChanged(QSslSocket::SslMode mode);

private:
    void InitReconnectHelper();
    // The configured address the observer connects to; nothing when the list is shorter.
    std::optional<QUrl> ServerAddress() const;
    void HandleLine(const QByteArray& line);
    void StartHandshake();
    void OnHandshakeAnswer(const nlohmann::json& answer);
    // Drops the connection and schedules the next attempt.
    void FailConnection();
    // Logs `what` as a warning when it begins an outage, otherwise as a detail; a connection the
    // observer ends itself is no outage.
    void LogFailure(const QString& what);
    // Fails every request still waiting: the connection that would carry their answers is gone.
    void FailPendingRequests();
    // Reports "slow answer" on the observer's thread; any thread.
    void ReportSlowAnswer();

    QSslSocket* m_socket;
    // The self-signed certificates let through, pinned on first use.
    const core::CertificatePins m_certificatePins;
    core::PendingRequests m_pending;
    std::atomic<std::uint64_t> m_requestsSent { 0 };
    std::unique_ptr<LineBuffer> m_receiveBuffer;
    core::api::IConfigurator* const m_configurator;
    // As read at the last connection (a witness's: at construction).
    config::Config m_config;
    const std::string m_serverKey;
    const std::size_t m_serverIndex;
    // Before each log line: empty for the account's own server, the witness's number and address.
    std::string m_logPrefix;
    // The id of the unanswered "server.version" of this connection; null otherwise.
    QUuid m_handshakeId;
    QTimer* m_handshakeTimer;
    // When the unanswered "server.version" went out.
    std::chrono::steady_clock::time_point m_handshakeSent;
    core::LinkDeadline m_deadline;
    core::Outage m_outage;
    mutable std::mutex m_protocolMutex;
    std::string m_protocol;
    // Set while the observer ends its connection itself (a stop, a restart, a reconnect): what
    // the socket then tells is no failure of the server.
    bool m_closing = false;
    // Set from DropFailingServer until ServerFoundSound.
    bool m_leftFailing = false;
};

} // namespace kalvren::electrum
