#include "ethereum/EthereumObserver.h"

#include "api/IConfigurator.h"
#include "api/PingHelper.h"
#include "api/ReconnectHelper.h"
#include "common/Log.h"
#include "ethereum/EtherscanPingRequest.h"
#include "ethereum/Web3PingRequest.h"
#include "network/CertificateErrors.h"
#include "network/ReplySizeCap.h"

#include <QMetaEnum>
#include <QNetworkReply>
#include <QTimer>

#include <exception>
#include <optional>

namespace kalvren::ethereum {
namespace {

using core::api::NotificationType;

constexpr auto kEthereumObserverLog = log::EthereumObserver;

// A raw transaction is not logged: a redeem's carries the swap secret, which must not reach a
// log while the node may still refuse it.
QString LoggableBody(const QString& body)
{
    if (body.contains(QLatin1String("eth_sendRawTransaction")))
        return QStringLiteral("a raw transaction of %1 bytes").arg(body.size());
    return body;
}

bool IsUsable(const std::optional<QUrl>& address)
{
    return address && address->isValid() && !address->host().isEmpty();
}

QString ReplyErrorText(const char* name, const QString& errorString, int status, const QByteArray& body)
{
    return QStringLiteral("%1, %2, HTTP status code - %3, %4")
        .arg(QString::fromLatin1(name ? name : "UnknownError"), errorString, QString::number(status),
            QString::fromUtf8(body));
}

QString ReplyErrorText(const core::HttpReply& reply)
{
    return ReplyErrorText(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply.error), reply.errorText,
        reply.status, reply.body);
}

// Later than the caller's own wait, so that a caller always learns of its time-out as a time-out.
std::chrono::milliseconds TransferTimeout(std::chrono::milliseconds callerWait) { return 2 * callerWait; }

} // namespace

EthereumObserver::EthereumObserver(
    core::api::IConfigurator* configurator, QObject* parent, const EthereumObserverTiming& timing)
    : IHttpService(parent)
    , m_timing(timing)
    , m_nodePingHelper(new core::api::PingHelper(this))
    , m_explorerPingHelper(new core::api::PingHelper(this))
    , m_nodeDeadline(core::DeadlineBounds { timing.requestTimeout, timing.requestCeiling })
    , m_explorerDeadline(core::DeadlineBounds { timing.requestTimeout, timing.requestCeiling })
    , m_explorerBackOff(std::chrono::milliseconds(timing.reconnectDelayMs), std::chrono::milliseconds(timing.reconnectCeilingMs))
    , m_httpClient([this](const QUrl& url, const QList<QSslError>& errors) { return AcceptCertificate(url, errors); },
          this)
{
    if (configurator)
        configurator->GetConfig(m_config);

    connect(this, &EthereumObserver::SendGet, this, &EthereumObserver::OnSendGet, Qt::QueuedConnection);
    connect(this, &EthereumObserver::SendPost, this, &EthereumObserver::OnSendPost, Qt::QueuedConnection);

    InitReconnectHelper();
    InitPingHelper(m_nodePingHelper);
    InitPingHelper(m_explorerPingHelper);
    connect(m_nodePingHelper, &core::api::PingHelper::Ping, this, &EthereumObserver::PingNode, Qt::QueuedConnection);
    connect(m_nodePingHelper, &core::api::PingHelper::PingFailed, this, &EthereumObserver::OnNodeLost,
        Qt::QueuedConnection);
    connect(m_explorerPingHelper, &core::api::PingHelper::Ping, this, &EthereumObserver::PingExplorer,
        Qt::QueuedConnection);
}

EthereumObserver::~EthereumObserver()
{
    KLOG(kEthereumObserverLog, log::verbose) << "Destroying";
    Stop();
}

void EthereumObserver::InitReconnectHelper()
{
    using core::api::ReconnectHelper;
    connect(this, &EthereumObserver::Connected, Reconnection(), &ReconnectHelper::OnConnected, Qt::QueuedConnection);
    connect(this, &EthereumObserver::Disconnected, Reconnection(), &ReconnectHelper::OnDisconnected,
        Qt::QueuedConnection);
    connect(Reconnection(), &ReconnectHelper::Reconnect, this, &EthereumObserver::Reconnect, Qt::QueuedConnection);
    Reconnection()->SetBackOff(m_timing.reconnectDelayMs, m_timing.reconnectCeilingMs);
}

void EthereumObserver::RetryNow()
{
    if (GetServiceState() == ServiceState::Running && !m_nodeUp)
        Reconnection()->OnReconnect();
    m_explorerRetryAt = std::chrono::steady_clock::now();
}

void EthereumObserver::InitPingHelper(core::api::PingHelper* helper)
{
    helper->SetMaxPingFailedCount(kMaxPingFailedCount);
    // A ping over a slow link may take longer than the interval; its answer decides.
    helper->SetPatient(true);
    helper->SetPingIntervalMs(static_cast<unsigned int>(m_timing.pingIntervalMs));
}

QString EthereumObserver::ServiceName() const { return QStringLiteral("EthereumObserver"); }

log::Instance EthereumObserver::LogInstance() const
{
    return kEthereumObserverLog;
}

void EthereumObserver::OnStarting()
{
    m_explorerPingHelper->Start();
}

void EthereumObserver::OnStopping()
{
    m_nodePingHelper->Stop();
    m_nodePingHelper->Reset();
    m_explorerPingHelper->Stop();
    m_explorerPingHelper->Reset();
}

void EthereumObserver::Connect()
{
    KLOG(kEthereumObserverLog, log::verbose) << "Connect";
    const auto node = m_config.GetEthereumNodeServerAddress();
    if (!IsUsable(node)) {
        KLOG(kEthereumObserverLog, log::error) << "Invalid node server address";
        return;
    }
    m_nodeOutage.Attempted();
    m_httpClient.Open(*node);
    // The node's ping goes out now, whatever becomes of the explorer: the node alone serves
    // balances, sends and the swaps' steps, and its patient ping helper waits for this answer.
    QTimer::singleShot(0, this, &EthereumObserver::PingNode);
    const auto explorer = m_config.GetEthereumBlockExplorerServerAddress();
    if (!IsUsable(explorer)) {
        KLOG(kEthereumObserverLog, log::error) << "Invalid block explorer server address";
        return;
    }
    m_httpClient.Open(*explorer);
    // The explorer's ping goes out now when it is not pinged at the interval yet.
    if (!m_explorerUp)
        QTimer::singleShot(0, this, &EthereumObserver::PingExplorer);
}

void EthereumObserver::Disconnect()
{
    KLOG(kEthereumObserverLog, log::verbose) << "Disconnect";
    m_nodeUp = false;
    m_explorerUp = false;
    m_nodePingHelper->Stop();
    SetConnectionState(ConnectionState::Disconnected);
}

void EthereumObserver::Reconnect()
{
    emit ConnectionNotification(NotificationType::Warning, CreateInfoMessage(QStringLiteral("reconnect")));
    KLOG(kEthereumObserverLog, log::verbose) << "Reconnect";
    // Only a node that is not up is tried again: one that answers keeps its connection.
    if (!m_nodeUp)
        Connect();
}

void EthereumObserver::EnqueueRequest(const std::shared_ptr<core::INetworkMessage>& request) { m_pending.Add(request); }

std::size_t EthereumObserver::PendingRequestCount() const { return m_pending.Count(); }

std::pair<QUrl, std::string> EthereumObserver::ExplorerEndpoint() const
{
    const auto address = m_config.GetEthereumBlockExplorerServerAddress();
    if (!IsUsable(address)) {
        KLOG(kEthereumObserverLog, log::error) << "Invalid block explorer server address";
        throw core::Error(5, "Invalid block explorer server address");
    }
    const auto apiKey = m_config.GetEthereumBlockExplorerApiKey();
    if (!apiKey) {
        KLOG(kEthereumObserverLog, log::error) << "Invalid block explorer API key";
        throw core::Error(5, "Invalid block explorer API key");
    }
    return { *address, *apiKey };
}

void EthereumObserver::SubmitGet(const std::shared_ptr<core::INetworkMessage>& request, const QUrl& url)
{
    KLOG(kEthereumObserverLog, log::verbose) << "Ethereum observer GET to url: " << WithoutApiKey(url.toString());
    EnqueueRequest(request);
    emit SendGet(url, request->GetId());
}

void EthereumObserver::SubmitPost(const std::shared_ptr<core::INetworkMessage>& request, const QString& text)
{
    KLOG(kEthereumObserverLog, log::verbose) << "Ethereum observer POST to web3: " << LoggableBody(text);
    EnqueueRequest(request);
    emit SendPost(text.toUtf8(), request->GetId());
}

void EthereumObserver::OnSendGet(const QUrl& url, const QUuid& id)
{
    SendGetImpl(url, [this, id](const core::HttpReply& reply) { OnReply(kExplorerKind, id, reply); });
}

void EthereumObserver::OnSendPost(const QByteArray& body, const QUuid& id)
{
    SendPostImpl(body, [this, id](const core::HttpReply& reply) { OnReply(kNodeKind, id, reply); });
}

void EthereumObserver::SendGetImpl(const QUrl& url, core::HttpClient::Done answered)
{
    KLOG(kEthereumObserverLog, log::verbose) << "Sent to Etherscan: " << WithoutApiKey(url.toString());
    m_httpClient.Get(url, TransferTimeout(m_explorerDeadline.Current()), std::move(answered));
}

void EthereumObserver::SendPostImpl(const QByteArray& body, core::HttpClient::Done answered)
{
    const auto node = m_config.GetEthereumNodeServerAddress();
    if (!IsUsable(node)) {
        KLOG(kEthereumObserverLog, log::error) << "Invalid node server address";
        return;
    }
    KLOG(kEthereumObserverLog, log::verbose) << "Sent to Web3: " << LoggableBody(QString::fromUtf8(body));
    m_httpClient.Post(*node, "application/json", body, TransferTimeout(m_nodeDeadline.Current()), std::move(answered));
}

void EthereumObserver::OnReply(int kind, const QUuid& id, const core::HttpReply& reply)
{
    try {
        if (reply.tooLarge) {
            RefuseTooLarge(id);
            return;
        }
        if (reply.error != QNetworkReply::NoError) {
            const QString text = WithoutApiKey(ReplyErrorText(reply));
            // Without a status the server was not reached; its outage is logged once.
            if (reply.status == 0)
                LogFailure(kind, text);
            else
                KLOG(kEthereumObserverLog, log::error) << "Error: " << text;
        }
        ProcessReply(kind, id, reply.body);
    } catch (const std::exception& e) {
        KLOG(kEthereumObserverLog, log::error) << "Failed to handle a reply: " << e.what();
    }
}

void EthereumObserver::ProcessReply(int kind, const QUuid& id, const QByteArray& body)
{
    if (kind != kNodeKind) {
        KLOG(kEthereumObserverLog, log::verbose) << "Received from Etherscan: " << QString::fromUtf8(body);
    } else {
        KLOG(kEthereumObserverLog, log::verbose) << "Received from Web3: " << QString::fromUtf8(body);
    }
    // A body that is not JSON, the empty one included, becomes the discarded value.
    Settle(id, nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false));
}

void EthereumObserver::RefuseTooLarge(const QUuid& id)
{
    KLOG(kEthereumObserverLog, log::error) << "Error: " << core::kReplyTooLargeText;
    Settle(id, { { "error", { { "code", 2 }, { "message", core::kReplyTooLargeText } } } });
}

void EthereumObserver::Settle(const QUuid& id, const nlohmann::json& answer)
{
    const auto request = m_pending.Take(id);
    if (request && !request->IsAnswered())
        request->ProcessResponse(answer);
}

QString EthereumObserver::WithoutApiKey(QString text) const
{
    const auto apiKey = m_config.GetEthereumBlockExplorerApiKey();
    if (apiKey && !apiKey->empty())
        text.replace(QString::fromStdString(*apiKey), QStringLiteral("<api key>"));
    return text;
}

void EthereumObserver::PingNode()
{
    // The immediate ping of a Connect may come due after Stop.
    if (GetServiceState() != ServiceState::Running)
        return;
    // A ping is judged by its reply alone; it never reaches the pending table.
    const web3::PingRequest nodePing;
    SendPostImpl(nodePing.GetRequestText().toUtf8(), [this](const core::HttpReply& reply) {
        OnPong(kNodeKind, reply.error == QNetworkReply::NoError,
            reply.error == QNetworkReply::NoError ? QString() : ReplyErrorText(reply));
    });
}

void EthereumObserver::PingExplorer()
{
    if (GetServiceState() != ServiceState::Running)
        return;
    if (m_explorerOutage.IsOngoing()) {
        if (std::chrono::steady_clock::now() < m_explorerRetryAt) {
            // No ping this tick: the helper is not to wait for its answer.
            m_explorerPingHelper->OnPong(false);
            return;
        }
        m_explorerOutage.Attempted();
        emit ConnectionNotification(NotificationType::Debug, CreateInfoMessage(QStringLiteral("etherscan reconnect")));
    }
    const auto explorer = m_config.GetEthereumBlockExplorerServerAddress();
    const auto apiKey = m_config.GetEthereumBlockExplorerApiKey();
    if (!IsUsable(explorer)) {
        KLOG(kEthereumObserverLog, log::error) << "Invalid block explorer server address";
    } else if (!apiKey) {
        KLOG(kEthereumObserverLog, log::error) << "Invalid block explorer API key";
    } else {
        // A ping is judged by its reply alone; it never reaches the pending table.
        const etherscan::PingRequest explorerPing(*explorer, *apiKey);
        SendGetImpl(explorerPing.GetUrl(), [this](const core::HttpReply& reply) {
            const bool ok = reply.error == QNetworkReply::NoError;
            OnPong(kExplorerKind, ok, ok ? QString() : WithoutApiKey(ReplyErrorText(reply)));
        });
    }
}

void EthereumObserver::OnNodeLost()
{
    if (GetServiceState() != ServiceState::Running || !m_nodeUp)
        return;
    m_nodeUp = false;
    m_nodePingHelper->Stop();
    LogFailure(kNodeKind, QStringLiteral("no answer to %1 pings in a row").arg(kMaxPingFailedCount));
    SetConnectionState(ConnectionState::Disconnected);
    Reconnection()->OnDisconnected();
}

void EthereumObserver::OnPong(int kind, bool ok, const QString& failure)
{
    // A stopped service stays disconnected, whatever a ping still under way brings back.
    if (GetServiceState() != ServiceState::Running)
        return;
    if (kind == kNodeKind) {
        if (ok) {
            LogReached(kNodeKind);
            if (m_nodeUp) {
                m_nodePingHelper->OnPong(true);
                return;
            }
            m_nodeUp = true;
            SetConnectionState(ConnectionState::Connected);
            emit ConnectionNotification(NotificationType::Success, CreateInfoMessage(QStringLiteral("connected")));
            m_nodePingHelper->Reset();
            m_nodePingHelper->Start();
        } else if (m_nodeUp) {
            // Up: the ping helper counts the failures (OnNodeLost).
            m_nodePingHelper->OnPong(false);
        } else {
            // Not up: each failed attempt waits for the next one.
            LogFailure(kNodeKind, failure);
            Reconnection()->OnDisconnected();
        }
        return;
    }

    m_explorerPingHelper->OnPong(ok);
    m_explorerUp = ok;
    if (ok) {
        m_explorerBackOff.Reset();
        LogReached(kExplorerKind);
        return;
    }
    m_explorerRetryAt = std::chrono::steady_clock::now() + m_explorerBackOff.Next();
    LogFailure(kExplorerKind, failure);
}

void EthereumObserver::ReportSlowAnswer(int kind)
{
    QMetaObject::invokeMethod(
        this,
        [this, kind] {
            emit ConnectionNotification(NotificationType::Debug,
                CreateInfoMessage(kind == kNodeKind ? QStringLiteral("slow answer") : QStringLiteral("etherscan slow answer")));
        },
        Qt::QueuedConnection);
}

bool EthereumObserver::LogFailure(int kind, const QString& what)
{
    core::Outage& outage = kind == kNodeKind ? m_nodeOutage : m_explorerOutage;
    if (!outage.Failed()) {
        KLOG(kEthereumObserverLog, log::verbose) << "Error: " << what;
        return false;
    }
    KLOG(kEthereumObserverLog, log::warning)
        << (kind == kNodeKind ? "The node cannot be reached: " : "The block explorer cannot be reached: ") << what;
    // The failure's kind goes with the report, named as the socket clients name theirs.
    const QString errorName = what.section(QLatin1Char(','), 0, 0);
    const QString report = kind == kNodeKind ? QStringLiteral("web3 unconnected") : QStringLiteral("etherscan unconnected");
    emit ConnectionNotification(NotificationType::Warning,
        CreateInfoMessage(errorName.endsWith(QLatin1String("Error")) && !errorName.contains(QLatin1Char(' '))
                ? report + QStringLiteral(" - ") + errorName
                : report));
    return true;
}

void EthereumObserver::LogReached(int kind)
{
    core::Outage& outage = kind == kNodeKind ? m_nodeOutage : m_explorerOutage;
    const auto summary = outage.Reached();
    if (!summary)
        return;
    KLOG(kEthereumObserverLog, log::warning)
        << (kind == kNodeKind ? "The node is reachable again " : "The block explorer is reachable again ") << *summary;
    // The node's return is told by its connection unless it stayed connected.
    if (kind == kExplorerKind || m_nodeUp) {
        emit ConnectionNotification(NotificationType::Success,
            CreateInfoMessage((kind == kNodeKind ? QStringLiteral("web3 reachable again ")
                                                 : QStringLiteral("etherscan reachable again "))
                + *summary));
    }
}

bool EthereumObserver::AcceptCertificate(const QUrl& url, const QList<QSslError>& errors)
{
    const bool accepted = core::AcceptPinnedSelfSigned(
        errors, url.host(), static_cast<quint16>(url.port(443)), m_certificatePins, kEthereumObserverLog);
    for (const QSslError& error : errors) {
        KLOG(kEthereumObserverLog, accepted ? log::info : log::error) << error.errorString();
        if (!accepted)
            emit ConnectionNotification(NotificationType::Error, CreateInfoMessage(error.errorString()));
    }
    if (accepted) {
        KLOG(kEthereumObserverLog, log::verbose) << "Ignore SSL errors: HostNameMismatch, SelfSignedCertificate";
    }
    return accepted;
}

} // namespace kalvren::ethereum
