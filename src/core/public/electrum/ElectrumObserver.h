#pragma once

#include "network/CertificatePins.h"
#include "api/INetworkService.h"
#include "config/Config.h"
#include "network/INetworkMessage.h"
#include "network/PendingRequests.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>

namespace kalvren::core::api {
class IConfigurator;
class ReconnectHelper;
} // namespace kalvren::core::api

namespace kalvren::electrum {

class LineBuffer;

// A Bitcoin-like chain's one connection to the network: a TLS connection to the chain's
// configured Electrum server carrying JSON-RPC lines, reconnected 5 s after every drop while started.
// Each connection opens with "server.version" and counts as connected only once the server has
// accepted it; a refusal, or no answer within kRequestTimeout, drops the connection like a
// failure and the next attempt follows 5 s later.
// It lives on the main thread; requests are sent from worker threads with SendRequest, and
// each answer goes to the waiting request whose id it carries.
class ElectrumObserver : public core::api::INetworkService {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRequestTimeout { 5000 };
    static constexpr int kReconnectDelayMs = 5000;
    // The longest line taken from a server; a longer one is dropped.
    static constexpr int kMaxLineBytes = 16 * 1024 * 1024;

    // `serverKey` names the chain's section of the configured "servers" (the chain table's
    // electrum_server_key).
    ElectrumObserver(core::api::IConfigurator* configurator, std::string serverKey, QObject* parent = nullptr);
    ~ElectrumObserver() override;

    void Connect() override;
    void Disconnect() override;
    void Reconnect() override;
    QString ServiceName() const override;
    void Start() override;
    void Stop() override;
    void Restart() override;

    // Registers a request so that the answer with its id reaches it. The table does not keep
    // the request alive: an entry leaves it when answered, when its request is destroyed, or
    // when SendRequest stops waiting.
    void EnqueueRequest(const std::shared_ptr<core::INetworkMessage>& request);
    // Hands one received JSON value to the request whose id it carries, and returns that
    // request; a value without "id" is a server notification.
    std::shared_ptr<core::INetworkMessage> ProcessMessage(const nlohmann::json& message);
    // "ElectrumObserver service: <text>".
    QString CreateInfoMessage(const QString& text) const;
    // Requests registered and not yet answered, given up or destroyed.
    std::size_t PendingRequestCount() const;
    // Bytes received of a line not finished yet.
    int UnfinishedLineBytes() const;

    // Sends one request built from `args` and waits up to kRequestTimeout for its result;
    // failures are thrown as kalvren::core::Error (3 "timeout" when no answer came). Call it
    // from a worker thread: on the main thread it fails at once, since the answer could only
    // arrive there. Callers check GetConnectionState first.
    template <typename T, typename Request, typename... Args> T SendRequest(Args&&... args)
    {
        static_assert(std::is_same_v<typename Request::ResultType, T>, "the request's result type is T");
        const auto request = std::make_shared<Request>(std::forward<Args>(args)...);
        EnqueueRequest(request);
        const core::PendingRequests::Entry entry(m_pending, request->GetId());
        emit Send(request->GetRequestLine());
        return request->GetResult(kRequestTimeout);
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
    void HandleLine(const QByteArray& line);
    void StartHandshake();
    void OnHandshakeAnswer(const nlohmann::json& answer);
    // Drops the connection and schedules the next attempt.
    void FailConnection();

    QSslSocket* m_socket;
    // The self-signed certificates let through, pinned on first use.
    const core::CertificatePins m_certificatePins;
    core::PendingRequests m_pending;
    std::unique_ptr<LineBuffer> m_receiveBuffer;
    config::Config m_config;
    const std::string m_serverKey;
    core::api::ReconnectHelper* m_reconnectHelper;
    // The id of the unanswered "server.version" of this connection; null otherwise.
    QUuid m_handshakeId;
    QTimer* m_handshakeTimer;
};

} // namespace kalvren::electrum
