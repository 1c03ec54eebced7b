#pragma once

#include "network/CertificatePins.h"
#include "api/IHttpService.h"
#include "config/Config.h"
#include "network/Error.h"
#include "network/HttpClient.h"
#include "network/INetworkMessage.h"
#include "network/PendingRequests.h"

#include <QByteArray>
#include <QList>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

namespace kalvren::core::api {
class IConfigurator;
class PingHelper;
class ReconnectHelper;
} // namespace kalvren::core::api

namespace kalvren::ethereum {

// How long the observer waits; shorter only in tests.
struct EthereumObserverTiming {
    // A caller's wait for one answer.
    std::chrono::milliseconds requestTimeout { 5000 };
    int pingIntervalMs = 5000;
    // From the third failed ping in a row to the reconnection.
    int reconnectDelayMs = 5000;
};

// The Ether and token accounts' one transport: JSON-RPC requests to the Ethereum node as HTTP(S)
// POSTs on kept connections of its own core::HttpClient (each request in one write, several
// connections at once), and block-explorer queries as HTTPS GETs through `network`, each answer
// handed to the request waiting for it. Pings of both, sent the same ways, decide the
// connection state: only the node's answers make it connected; three failed pings in a row of
// either bring a reconnection. A reply above 16 MiB is ended as it arrives and fails its request
// with 2 "reply larger than 16 MiB refused". Self-signed certificates are taken as
// core::AcceptPinnedSelfSigned says. It lives on the main thread; worker threads send with
// SendRequest.
class EthereumObserver : public core::api::IHttpService {
    Q_OBJECT

public:
    static constexpr unsigned int kMaxPingFailedCount = 3;

    // `network` is not owned and must outlive the observer. Sends nothing until Start.
    EthereumObserver(QNetworkAccessManager* network, core::api::IConfigurator* configurator, QObject* parent = nullptr,
        const EthereumObserverTiming& timing = EthereumObserverTiming());
    ~EthereumObserver() override;

    QString ServiceName() const override;
    void Start() override;
    void Stop() override;
    void Restart() override;
    void Connect() override;
    void Disconnect() override;
    void Reconnect() override;

    // Registers a request so that the reply carrying its id reaches it; any thread. The table
    // does not keep the request alive (see core::PendingRequests).
    void EnqueueRequest(const std::shared_ptr<core::INetworkMessage>& request);
    // "EthereumObserver service: <text>".
    QString CreateInfoMessage(const QString& text) const;
    // Requests registered and not yet answered, given up or destroyed.
    std::size_t PendingRequestCount() const;

    // Sends one request built from `args` and waits for its result; failures are thrown as
    // core::Error (3 "timeout" when no answer came in time). A node request (one with a
    // request text) is POSTed to the node; an explorer request (one with a URL) is built from
    // the explorer address, the API key and `args` and fetched with GET, and fails with error 5
    // when either is not configured. Call it from a worker thread: on the main thread it fails
    // at once, since the answer could only arrive there. Sent whatever the connection state:
    // callers check GetConnectionState first.
    template <typename T, typename Request, typename... Args> T SendRequest(Args&&... args)
    {
        static_assert(std::is_same_v<typename Request::ResultType, T>, "the request's result type is T");
        if constexpr (IsExplorerRequest<Request>::value) {
            const auto [address, apiKey] = ExplorerEndpoint();
            const auto request = std::make_shared<Request>(address, apiKey, std::forward<Args>(args)...);
            const core::PendingRequests::Entry entry(m_pending, request->GetId());
            SubmitGet(request, request->GetUrl());
            return request->GetResult(m_timing.requestTimeout);
        } else {
            const auto request = std::make_shared<Request>(std::forward<Args>(args)...);
            const core::PendingRequests::Entry entry(m_pending, request->GetId());
            SubmitPost(request, request->GetRequestText());
            return request->GetResult(m_timing.requestTimeout);
        }
    }

public slots:
    void OnSendGet(const QUrl& url, const QUuid& id) override;
    void OnSendPost(const QByteArray& body, const QUuid& id) override;

protected:
    // Send one GET for the request with this id; when it went out and `reply` is given, the new
    // reply is stored through it.
    virtual void SendGetImpl(const QUrl& url, const QUuid& id, QNetworkReply** reply);
    // POSTs `body` to the node; `answered` gets the outcome, unless the node address is not
    // usable, when nothing is sent.
    virtual void SendPostImpl(const QByteArray& body, core::HttpClient::Done answered);

private slots:
    void OnSslError(QNetworkReply* reply, const QList<QSslError>& errors);
    void OnNetworkReplyFinished();
    void OnPingServiceHelperPing();
    void OnNetworkReplyPingFinished();

private:
    // Explorer requests are the ones that carry a URL.
    template <typename Request, typename = void> struct IsExplorerRequest : std::false_type { };
    template <typename Request>
    struct IsExplorerRequest<Request, std::void_t<decltype(std::declval<const Request&>().GetUrl())>>
        : std::true_type { };

    // The configured explorer address and API key; throws core::Error 5 when one is missing.
    std::pair<QUrl, std::string> ExplorerEndpoint() const;
    void SubmitGet(const std::shared_ptr<core::INetworkMessage>& request, const QUrl& url);
    void SubmitPost(const std::shared_ptr<core::INetworkMessage>& request, const QString& text);
    void InitReconnectHelper();
    void InitPingHelper(core::api::PingHelper* helper);
    void WarmUp(const QUrl& address);
    void OnNodeReply(const QUuid& id, const core::HttpReply& reply);
    void ProcessReply(int kind, const QUuid& id, const QByteArray& body);
    // Fails the request with this id with 2 "reply larger than 16 MiB refused".
    void RefuseTooLarge(const QUuid& id);
    // Hands the answer to the request with this id, when it still waits.
    void Settle(const QUuid& id, const nlohmann::json& answer);
    // A ping's outcome, of the node or the explorer by `kind`.
    void OnPong(int kind, bool ok);
    // Whether a TLS connection to `url` may go on despite `errors`; a refusal is logged and told.
    bool AcceptCertificate(const QUrl& url, const QList<QSslError>& errors);
    // The text with the explorer's API key, a secret of the user's, blanked out: for log lines.
    QString WithoutApiKey(QString text) const;

    QNetworkAccessManager* m_network;
    // The self-signed certificates let through, pinned on first use.
    const core::CertificatePins m_certificatePins;
    core::PendingRequests m_pending;
    config::Config m_config;
    const EthereumObserverTiming m_timing;
    core::api::ReconnectHelper* m_reconnectHelper;
    core::api::PingHelper* m_nodePingHelper;
    core::api::PingHelper* m_explorerPingHelper;
    bool m_nodeUp = false;
    // A failed ping of the node was told since the last Disconnect.
    bool m_nodeFailureTold = false;
    bool m_explorerUp = false;
    // Last, so that it closes its connections, whose callbacks use the members above, first.
    core::HttpClient m_nodeClient;
};

} // namespace kalvren::ethereum
