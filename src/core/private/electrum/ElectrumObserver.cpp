/*
 * Keeps one encrypted connection to an Electrum server and matches incoming answers to waiting
 * requests. Connect() starts an attempt, the encrypted signal starts the server.version handshake,
 * and an accepted answer sets the state to Connected. Incoming bytes go from OnReceived through
 * m_receiveBuffer to HandleLine, which separates the handshake answer from answers for m_pending
 * and from notifications. When the socket falls back to unconnected, waiting requests get an error
 * answer; the reconnect helper hears of lost connections and failed attempts, and its signal leads
 * to Reconnect(). m_outage decides which failures are logged as warnings.
 */
#include "electrum/ElectrumObserver.h"

#include "api/IConfigurator.h"
#include "api/ReconnectHelper.h"
#include "common/Log.h"
#include "electrum/LineBuffer.h"
#include "electrum/LineJson.h"
#include "electrum/SendTransactionMessage.h"
#include "electrum/ServerVersion.h"
#include "network/CertificateErrors.h"
#include "network/Error.h"

#include <QMetaEnum>
#include <QNetworkProxy>
#include <QScopedValueRollback>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <exception>

namespace kalvren::electrum {
namespace {

using core::api::NotificationType;

constexpr auto kElectrumObserverLog = log::ElectrumObserver;

template <typename Enum> QString EnumName(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value)));
}

std::string CompactText(const nlohmann::json& value)
{
    // Indent -1 keeps the text on one line. The replace handler substitutes a character for
    // invalid UTF-8, where the default handler would throw on what a server sent.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

ElectrumObserver::ElectrumObserver(core::api::IConfigurator* configurator, std::string serverKey, QObject* parent,
    const ElectrumObserverTiming& timing, std::size_t serverIndex)
    : INetworkService(parent)
    , m_socket(new QSslSocket(this))
    , m_receiveBuffer(std::make_unique<LineBuffer>(kMaxLineBytes))
    , m_configurator(configurator)
    , m_serverKey(std::move(serverKey))
    , m_serverIndex(serverIndex)
    , m_handshakeTimer(new QTimer(this))
    , m_deadline(timing.deadline)
{
    m_handshakeTimer->setSingleShot(true);
    // The cause is logged before FailConnection, whose abort makes OnSocketDisconnected log a line
    // of its own.
    connect(m_handshakeTimer, &QTimer::timeout, this, [this] {
        LogFailure(QStringLiteral("The server did not answer server.version"));
        FailConnection();
    });

    if (configurator)
        configurator->GetConfig(m_config);
    // The account's own server logs as it always has; a witness's lines say which server they are of.
    if (m_serverIndex > 0) {
        const auto address = ServerAddress();
        // Built once: Connect() reads the configuration again just for index 0, so a witness keeps
        // the address named here.
        m_logPrefix = QStringLiteral("Witness %1 (%2): ")
                          .arg(m_serverIndex)
                          .arg(address ? address->toString() : QStringLiteral("not configured"))
                          .toStdString();
    }

    // Queued, so that the write happens in this object's thread even when Send is emitted from
    // another.
    connect(this, &ElectrumObserver::Send, this, &ElectrumObserver::OnSend, Qt::QueuedConnection);
    connect(m_socket, &QSslSocket::readyRead, this, &ElectrumObserver::OnReceived);
    connect(m_socket, &QSslSocket::connected, this, &ElectrumObserver::OnSocketConnected);
    connect(m_socket, &QSslSocket::disconnected, this, &ElectrumObserver::OnSocketDisconnected);
    connect(m_socket, &QSslSocket::errorOccurred, this, &ElectrumObserver::OnSocketError);
    connect(m_socket, &QSslSocket::stateChanged, this, &ElectrumObserver::OnSocketSateChanged);
    connect(m_socket, &QSslSocket::encrypted, this, &ElectrumObserver::OnSocketEncrypted);
    connect(m_socket, &QSslSocket::peerVerifyError, this, &ElectrumObserver::OnSocketPeerVerifyError);
    connect(m_socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
        &ElectrumObserver::OnSocketSslErrors);
    connect(m_socket, &QSslSocket::modeChanged, this, &ElectrumObserver::OnSocketModeChanged);

    InitReconnectHelper();
    Reconnection()->SetBackOff(timing.firstReconnectMs, timing.reconnectCeilingMs);
}

ElectrumObserver::~ElectrumObserver()
{
    KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "Destroying";
    Stop();
}

// An attempt that fails before the handshake ends never reached Connected, so Disconnected cannot
// be relied on to report it; errorOccurred tells the helper as well.
void ElectrumObserver::InitReconnectHelper()
{
    connect(this, &ElectrumObserver::Connected, Reconnection(), &core::api::ReconnectHelper::OnConnected);
    connect(this, &ElectrumObserver::Disconnected, Reconnection(), &core::api::ReconnectHelper::OnDisconnected);
    connect(m_socket, &QSslSocket::errorOccurred, Reconnection(), &core::api::ReconnectHelper::OnDisconnected);
    connect(Reconnection(), &core::api::ReconnectHelper::Reconnect, this, &ElectrumObserver::Reconnect);
}

void ElectrumObserver::RetryNow()
{
    if (GetServiceState() == ServiceState::Running && GetConnectionState() != ConnectionState::Connected)
        Reconnection()->OnReconnect();
}

// Unlike RetryNow, this drops a working connection too. Disconnect() marks the end as intended, so
// LogFailure does not count it as an outage.
void ElectrumObserver::ReconnectNow()
{
    if (GetServiceState() != ServiceState::Running)
        return;
    Disconnect();
    // Through the helper, whose request armed by the disconnection would otherwise cut the new
    // attempt short.
    Reconnection()->OnReconnect();
}

std::string ElectrumObserver::AgreedProtocol() const
{
    const std::lock_guard<std::mutex> lock(m_protocolMutex);
    return m_protocol;
}

// Sets m_leftFailing so that the next accepted handshake alone does not end the outage:
// OnHandshakeAnswer then logs no return, and ServerFoundSound() clears the flag and reports it.
// Failed() is asked before FailConnection, because the abort there can reach LogFailure, which
// asks it too.
void ElectrumObserver::DropFailingServer(const QString& reason)
{
    m_leftFailing = true;
    if (m_outage.Failed()) {
        KLOG(kElectrumObserverLog, log::warning) << m_logPrefix << "The server is left as failing: " << reason;
    }
    FailConnection();
}

void ElectrumObserver::ServerFoundSound()
{
    if (!m_leftFailing)
        return;
    m_leftFailing = false;
    if (const auto outage = m_outage.Reached()) {
        KLOG(kElectrumObserverLog, log::warning) << m_logPrefix << "The server is reachable again " << *outage;
    }
}

// The order in the condition matters: while m_closing is set, Failed() is not called, so an
// intended close is not counted as a failure.
void ElectrumObserver::LogFailure(const QString& what)
{
    if (!m_closing && m_outage.Failed())
        KLOG(kElectrumObserverLog, log::warning) << m_logPrefix << "The server cannot be reached: " << what;
    else
        KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << what;
}

void ElectrumObserver::ReportSlowAnswer()
{
    // Posted to this object's thread, so the signal is emitted there whichever thread calls; the
    // posted call is dropped if the object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit ConnectionNotification(NotificationType::Debug, CreateInfoMessage(QStringLiteral("slow answer")));
        },
        Qt::QueuedConnection);
}

// Builds an error object in the form of a server's answer, so that waiting requests end through
// the same ProcessResponse as real answers.
void ElectrumObserver::FailPendingRequests()
{
    const nlohmann::json noAnswer
        = { { "error", { { "code", core::Error::kNoAnswer }, { "message", "timeout" } } } };
    for (const auto& request : m_pending.TakeAll())
        request->ProcessResponse(noAnswer);
}

QString ElectrumObserver::ServiceName() const
{
    return m_serverIndex == 0 ? QStringLiteral("ElectrumObserver")
                              : QStringLiteral("ElectrumObserver witness %1").arg(m_serverIndex);
}

std::optional<QUrl> ElectrumObserver::ServerAddress() const
{
    const auto addresses = m_config.GetNodeServerAddresses(m_serverKey);
    // With two configured addresses, indexes 0 and 1 give an address and index 2 gives nullopt,
    // which Connect() refuses.
    return m_serverIndex < addresses.size() ? std::optional<QUrl>(addresses[m_serverIndex]) : std::nullopt;
}

log::Instance ElectrumObserver::LogInstance() const
{
    return kElectrumObserverLog;
}

void ElectrumObserver::Connect()
{
    KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "Connect";
    // A line left unfinished by the last connection can never be completed.
    m_receiveBuffer->Clear();
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_socket->setProxy(QNetworkProxy::NoProxy);

    if (m_serverIndex == 0 && m_configurator)
        m_configurator->GetConfig(m_config);
    const auto address = ServerAddress();
    // QUrl::port() is -1 when the address names no port; unchecked, the cast to quint16 below
    // would make it 65535.
    if (!address || address->host().isEmpty() || address->port() <= 0) {
        KLOG(kElectrumObserverLog, log::error) << m_logPrefix << "Invalid node server address";
        return;
    }
    m_outage.Attempted();
    m_socket->connectToHostEncrypted(address->host(QUrl::FullyDecoded), static_cast<quint16>(address->port()),
        QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void ElectrumObserver::Disconnect()
{
    KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "Disconnect";
    // The socket tells of the end at once, within abort.
    const QScopedValueRollback<bool> closing(m_closing, true);
    // OnSocketSateChanged and OnSocketDisconnected run inside this call, while m_closing is still
    // true; the rollback then restores the earlier value.
    m_socket->abort();
}

void ElectrumObserver::Reconnect()
{
    emit ConnectionNotification(NotificationType::Warning, CreateInfoMessage(QStringLiteral("reconnect")));
    KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "Reconnect";
    // The socket must be unconnected first, since QSslSocket refuses a new attempt while another
    // connection is up or under way. Requests still waiting on the old one end with an error here.
    Disconnect();
    Connect();
}

// Registers the request but sends nothing. It has to be in m_pending before its answer arrives, or
// ProcessMessage finds no match and drops the answer. The counter is relaxed because no other data
// is ordered by it.
void ElectrumObserver::EnqueueRequest(const std::shared_ptr<core::INetworkMessage>& request)
{
    m_requestsSent.fetch_add(1, std::memory_order_relaxed);
    m_pending.Add(request);
}

std::size_t ElectrumObserver::PendingRequestCount() const { return m_pending.Count(); }

int ElectrumObserver::UnfinishedLineBytes() const { return m_receiveBuffer->PendingBytes(); }

// Returns the request the message belongs to, or null for a notification, an unusable id or an
// answer nobody waits for. HandleLine chooses its log text by that result.
std::shared_ptr<core::INetworkMessage> ElectrumObserver::ProcessMessage(const nlohmann::json& message)
{
    if (!message.is_object() || !message.contains("id")) {
        emit NewNotification(QByteArray::fromStdString(CompactText(message)));
        return nullptr;
    }
    const auto& idValue = message["id"];
    if (!idValue.is_string()) {
        KLOG(kElectrumObserverLog, log::warning) << m_logPrefix << "Dropped an answer whose id is not a text: " << CompactText(idValue);
        return nullptr;
    }
    // Braces are optional; a text that is no uuid gives the null uuid, which no request has.
    const QUuid id = QUuid::fromString(QString::fromStdString(idValue.get<std::string>()));

    const auto request = m_pending.Take(id);
    if (!request || request->IsAnswered())
        return nullptr;
    try {
        request->ProcessResponse(message);
    } catch (const std::exception& e) {
        // The request is still returned after this, so HandleLine can recognise a broadcast and
        // keep its answer out of the log.
        KLOG(kElectrumObserverLog, log::error) << m_logPrefix << "Dropped an answer that could not be read: " << e.what();
    }
    return request;
}

void ElectrumObserver::HandleLine(const QByteArray& line)
{
    if (line.trimmed().isEmpty())
        return;
    const auto read = ReadLineJson(line);
    if (!read) {
        KLOG(kElectrumObserverLog, log::warning) << m_logPrefix << "Dropped a line from Electrum that is not JSON (" << line.size() << " bytes)";
        return;
    }
    const nlohmann::json& value = *read;
    const bool isAnswer = value.is_object() && value.contains("id");
    // Tested before ProcessMessage, since the handshake's id is not put in m_pending. The isNull
    // test is needed because a text such as "abc" reads as the null uuid, which would equal
    // m_handshakeId while no handshake runs.
    if (isAnswer && !m_handshakeId.isNull() && value["id"].is_string()
        && QUuid::fromString(QString::fromStdString(value["id"].get<std::string>())) == m_handshakeId) {
        KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "Received from Electrum: " << CompactText(value);
        OnHandshakeAnswer(value);
        return;
    }
    const auto request = ProcessMessage(value);
    // A refused broadcast is answered with the raw transaction, which may hold a swap secret; an
    // answer that finds no request may be such an answer come after its time-out.
    if (std::dynamic_pointer_cast<SendTransactionMessage>(request))
        KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "Received from Electrum: the answer to a transaction broadcast";
    else if (isAnswer && !request)
        KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "Received from Electrum: an answer no request waits for (" << line.size() << " bytes)";
    else
        KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "Received from Electrum: " << CompactText(value);
}

// Calls OnSend directly rather than through the queued Send signal, as it already runs in a slot
// of the socket. The id is stored first because HandleLine compares answers with it; the steady
// clock keeps changes of the system time out of the measurement.
void ElectrumObserver::StartHandshake()
{
    m_handshakeId = QUuid::createUuid();
    m_handshakeSent = std::chrono::steady_clock::now();
    OnSend(server_version::RequestLine(m_handshakeId));
    m_handshakeTimer->start(static_cast<int>(m_deadline.Current().count()));
}

void ElectrumObserver::OnHandshakeAnswer(const nlohmann::json& answer)
{
    m_handshakeTimer->stop();
    // With the id cleared, a repeated answer counts as unknown instead of completing the handshake
    // twice.
    m_handshakeId = QUuid();
    m_deadline.Record(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_handshakeSent));
    const auto outcome = server_version::ReadAnswer(answer);
    if (!outcome.accepted) {
        LogFailure(QStringLiteral("The server refused server.version: ") + QString::fromStdString(outcome.text));
        FailConnection();
        return;
    }
    // A server left as failing is back only once its answers are found sound again.
    if (!m_leftFailing) {
        if (const auto outage = m_outage.Reached()) {
            KLOG(kElectrumObserverLog, log::warning) << m_logPrefix << "The server is reachable again " << *outage;
        }
    }
    KLOG(kElectrumObserverLog, log::info) << m_logPrefix << "Server version: " << outcome.text;
    {
        // Set before Connected is announced, so a listener that asks AgreedProtocol() gets this
        // connection's value. The lock ends first: a listener called directly would otherwise wait
        // for a mutex its own thread holds.
        const std::lock_guard<std::mutex> lock(m_protocolMutex);
        m_protocol = outcome.protocol;
    }
    SetConnectionState(ConnectionState::Connected);
}

// Unlike Disconnect(), this leaves m_closing alone, so the end can count as a failure, and it
// tells the helper itself.
void ElectrumObserver::FailConnection()
{
    m_handshakeTimer->stop();
    m_handshakeId = QUuid();
    m_socket->abort();
    // The connection never counted as connected, so no Disconnected reaches the helper.
    Reconnection()->OnDisconnected();
}

// One read may hold several lines or part of one; m_receiveBuffer returns the finished lines and
// keeps the rest. Exceptions are caught here, as Qt does not support one leaving a slot.
void ElectrumObserver::OnReceived()
{
    try {
        while (m_socket->bytesAvailable() > 0) {
            const std::size_t droppedBefore = m_receiveBuffer->DroppedLineCount();
            const auto lines = m_receiveBuffer->Append(m_socket->readAll());
            // A count that moves from 2 to 4 in one Append still gives one warning.
            if (m_receiveBuffer->DroppedLineCount() != droppedBefore) {
                KLOG(kElectrumObserverLog, log::warning) << m_logPrefix << "Dropped a line from Electrum longer than " << kMaxLineBytes << " bytes";
            }
            for (const QByteArray& line : lines)
                HandleLine(line);
        }
    } catch (const std::exception& e) {
        KLOG(kElectrumObserverLog, log::error) << m_logPrefix << "Failed to handle data from Electrum: " << e.what();
    }
}

void ElectrumObserver::OnSend(const QString& line) const
{
    const QByteArray bytes = line.toUtf8();
    // Compared in UTF-8 bytes, as write() counts bytes and returns -1 on error. Equality means
    // that the socket took the line into its buffer, not that the server received it.
    if (m_socket->write(bytes) == bytes.size()) {
        // A broadcast carries the raw transaction, and a redeem's holds the swap secret, which
        // must not reach a log while the network may still refuse it.
        if (line.contains(QLatin1String("blockchain.transaction.broadcast")))
            KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "Sent to Electrum: a transaction broadcast of " << bytes.size() << " bytes";
        else
            KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "Sent to Electrum: " << line;
    } else {
        KLOG(kElectrumObserverLog, log::warning) << m_logPrefix << "Error write to Electrum: " << m_socket->errorString();
    }
}

// Just the TCP connection stands at this point; encryption and server.version follow, so the
// connection state is left unchanged.
void ElectrumObserver::OnSocketConnected()
{
    emit ConnectionNotification(NotificationType::Success, CreateInfoMessage(QStringLiteral("connected")));
    KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "Connected";
}

void ElectrumObserver::OnSocketDisconnected()
{
    emit ConnectionNotification(NotificationType::Warning, CreateInfoMessage(QStringLiteral("disconnected")));
    LogFailure(QStringLiteral("Disconnected"));
}

void ElectrumObserver::OnSocketError(QAbstractSocket::SocketError error)
{
    const QString name = EnumName(error);
    emit ConnectionNotification(NotificationType::Error, CreateInfoMessage(QStringLiteral("socket error - ") + name));
    LogFailure(QStringLiteral("Socket error - ") + name);
}

void ElectrumObserver::OnSocketSateChanged(QAbstractSocket::SocketState state)
{
    // Connected is reported once the server has accepted server.version.
    if (state == QAbstractSocket::UnconnectedState) {
        // Timer and id go first, so no time-out or late handshake answer acts on the ended
        // connection. Waiting requests are failed before Disconnected is set, so a listener to
        // that state finds them already dealt with.
        m_handshakeTimer->stop();
        m_handshakeId = QUuid();
        FailPendingRequests();
        SetConnectionState(ConnectionState::Disconnected);
    }
    KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "Socket state changed - " << EnumName(state);
}

void ElectrumObserver::OnSocketEncrypted()
{
    KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "socket encrypted";
    StartHandshake();
}

void ElectrumObserver::OnSocketPeerVerifyError(const QSslError& error)
{
    // Judged with the others in OnSocketSslErrors.
    KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << error.errorString();
}

// One verdict covers the whole list: either all the errors are ignored or none. Without the ignore
// call QSslSocket ends the connection itself, and the failure comes back through the error and
// state slots.
void ElectrumObserver::OnSocketSslErrors(const QList<QSslError>& errors)
{
    // Electrum servers commonly use self-signed certificates under a name of their own.
    const bool accepted = core::AcceptPinnedSelfSigned(
        errors, m_socket->peerName(), m_socket->peerPort(), m_certificatePins, kElectrumObserverLog);
    for (const QSslError& error : errors)
        KLOG(kElectrumObserverLog, accepted ? log::info : log::error) << m_logPrefix << error.errorString();
    if (accepted) {
        // Takes effect just when called within a slot of sslErrors, so that connection has to stay
        // direct, not queued.
        m_socket->ignoreSslErrors(errors);
        KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "Ignore SSL errors: HostNameMismatch, SelfSignedCertificate";
    }
}

void ElectrumObserver::OnSocketModeChanged(QSslSocket::SslMode mode)
{
    switch (mode) {
    case QSslSocket::UnencryptedMode: KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "UnencryptedMode"; break;
    case QSslSocket::SslClientMode: KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "SslClientMode"; break;
    case QSslSocket::SslServerMode: KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "SslServerMode"; break;
    default: KLOG(kElectrumObserverLog, log::verbose) << m_logPrefix << "unknown mode"; break;
    }
}

} // namespace kalvren::electrum
