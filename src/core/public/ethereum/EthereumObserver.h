#pragma once

#include "network/CertificatePins.h"
#include "api/IHttpService.h"
#include "config/Config.h"
#include "network/Error.h"
#include "network/HttpClient.h"
#include "network/BackOff.h"
#include "network/INetworkMessage.h"
#include "network/LinkDeadline.h"
#include "network/Outage.h"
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

namespace kalvren::core::api {
class IConfigurator;
class PingHelper;
} // namespace kalvren::core::api

namespace kalvren::ethereum {

// How long the observer waits; shorter only in tests.
struct EthereumObserverTiming {
    // The least a caller waits for one answer; longer when the link's measured round trips
    // show it needs it, up to requestCeiling (core::LinkDeadline).
    std::chrono::milliseconds requestTimeout { 30000 };
    std::chrono::milliseconds requestCeiling { 120000 };
    int pingIntervalMs = 5000;
    // The waits between attempts at a node or explorer that cannot be reached (core::BackOff).
    int reconnectDelayMs = 1000;
    int reconnectCeilingMs = 60000;
};

// The Ether and token accounts' one transport: JSON-RPC requests to the Ethereum node as HTTP(S)
// POSTs and block-explorer queries as HTTPS GETs, both on kept connections of its own
// core::HttpClient (each request in one write, several connections at once), each answer handed
// to the request waiting for it. Pings of both, sent the same ways, decide the
// connection state: only the node's answers make it connected. While the node is up it is pinged
// at the ping interval, and three failed pings in a row make it disconnected; then, and from the
// start until its first answer, the node is tried again after waits that grow from about a
// second to about a minute. The explorer is pinged at the interval while it answers, and after
// such growing waits while it does not. A request waits as long as its link's measured round
// trips show it needs, within the timing's bounds. Each outage of the node or of the explorer is
// logged and reported once as it begins ("web3 unconnected", "etherscan unconnected") and once as
// it ends ("connected", "etherscan reachable again ..."), and a request that waits longer than
// core::kSlowAnswerAfter as "slow answer" (Debug). A reply above 16 MiB is ended as it arrives and fails its request
// with 2 "reply larger than 16 MiB refused". Self-signed certificates are taken as
// core::AcceptPinnedSelfSigned says. It lives on the main thread; worker threads send with
// SendRequest.
class EthereumObserver : public core::api::IHttpService {
    Q_OBJECT

public:
    static constexpr unsigned int kMaxPingFailedCount = 3;

    // Sends nothing until Start.
    explicit EthereumObserver(core::api::IConfigurator* configurator, QObject* parent = nullptr,
        const EthereumObserverTiming& timing = EthereumObserverTiming());
    ~EthereumObserver() override;

    QString ServiceName() const override;
    log::Instance LogInstance() const override;
    void Connect() override;
    void Disconnect() override;
    void Reconnect() override;

    // Registers a request so that the reply carrying its id reaches it; any thread. The table
    // does not keep the request alive (see core::PendingRequests).
    void EnqueueRequest(const std::shared_ptr<core::INetworkMessage>& request);
    // Requests registered and not yet answered, given up or destroyed.
    std::size_t PendingRequestCount() const;
    // How long the next node request waits for its answer; any thread.
    std::chrono::milliseconds NodeDeadline() const { return m_nodeDeadline.Current(); }
    // Tries the node at once when it is not connected, whatever wait was under way: the user
    // asked for fresh data.
    void RetryNow();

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
            return core::ExchangeOnLink<T>(m_explorerDeadline, *request, [&] { SubmitGet(request, request->GetUrl()); },
                [this] { ReportSlowAnswer(kExplorerKind); });
        } else {
            const auto request = std::make_shared<Request>(std::forward<Args>(args)...);
            const core::PendingRequests::Entry entry(m_pending, request->GetId());
            return core::ExchangeOnLink<T>(m_nodeDeadline, *request,
                [&] { SubmitPost(request, request->GetRequestText()); }, [this] { ReportSlowAnswer(kNodeKind); });
        }
    }

public slots:
    void OnSendGet(const QUrl& url, const QUuid& id) override;
    void OnSendPost(const QByteArray& body, const QUuid& id) override;

protected:
    // The explorer's pings run while the service does; the node's start once it is connected.
    void OnStarting() override;
    void OnStopping() override;
    // POSTs `body` to the node; `answered` gets the outcome, unless the node address is not
    // usable, when nothing is sent.
    virtual void SendPostImpl(const QByteArray& body, core::HttpClient::Done answered);

private:
    // Which server a request or ping went to.
    static constexpr int kNodeKind = 0;
    static constexpr int kExplorerKind = 1;

    // Reports "slow answer" of the node, or "etherscan slow answer", on the observer's thread; any thread.
    void ReportSlowAnswer(int kind);

    // Explorer requests are the ones that carry a URL.
    template <typename Request, typename = void> struct IsExplorerRequest : std::false_type { };
    template <typename Request>
    struct IsExplorerRequest<Request, std::void_t<decltype(std::declval<const Request&>().GetUrl())>>
        : std::true_type { };

    // The configured explorer address and API key; throws core::Error 5 when one is missing.
    std::pair<QUrl, std::string> ExplorerEndpoint() const;
    void SubmitGet(const std::shared_ptr<core::INetworkMessage>& request, const QUrl& url);
    void SubmitPost(const std::shared_ptr<core::INetworkMessage>& request, const QString& text);
    // GETs `url` from the explorer; `answered` gets the outcome.
    void SendGetImpl(const QUrl& url, core::HttpClient::Done answered);
    void InitReconnectHelper();
    void InitPingHelper(core::api::PingHelper* helper);
    void PingNode();
    // Skipped while the explorer cannot be reached and its next attempt is not yet due.
    void PingExplorer();
    void OnNodeLost();
    // The answer to the request with this id, from the node or the explorer by `kind`.
    void OnReply(int kind, const QUuid& id, const core::HttpReply& reply);
    void ProcessReply(int kind, const QUuid& id, const QByteArray& body);
    // Fails the request with this id with 2 "reply larger than 16 MiB refused".
    void RefuseTooLarge(const QUuid& id);
    // Hands the answer to the request with this id, when it still waits.
    void Settle(const QUuid& id, const nlohmann::json& answer);
    // A ping's outcome, of the node or the explorer by `kind`; `failure` says what went wrong.
    void OnPong(int kind, bool ok, const QString& failure = QString());
    // Logs `what` as a warning when it begins an outage of the node or explorer, by `kind`,
    // otherwise as a detail; whether it began one.
    bool LogFailure(int kind, const QString& what);
    void LogReached(int kind);
    // Whether a TLS connection to `url` may go on despite `errors`; a refusal is logged and told.
    bool AcceptCertificate(const QUrl& url, const QList<QSslError>& errors);
    // The text with the explorer's API key, a secret of the user's, blanked out: for log lines.
    QString WithoutApiKey(QString text) const;

    // The self-signed certificates let through, pinned on first use.
    const core::CertificatePins m_certificatePins;
    core::PendingRequests m_pending;
    config::Config m_config;
    const EthereumObserverTiming m_timing;
    core::api::PingHelper* m_nodePingHelper;
    core::api::PingHelper* m_explorerPingHelper;
    bool m_nodeUp = false;
    bool m_explorerUp = false;
    core::LinkDeadline m_nodeDeadline;
    core::LinkDeadline m_explorerDeadline;
    core::Outage m_nodeOutage;
    core::Outage m_explorerOutage;
    core::BackOff m_explorerBackOff;
    // While the explorer cannot be reached: when it is tried next.
    std::chrono::steady_clock::time_point m_explorerRetryAt;
    // Last, so that it closes its connections, whose callbacks use the members above, first.
    core::HttpClient m_httpClient;
};

} // namespace kalvren::ethereum
