/*
 * Sends HTTP/1.1 requests over kept connections, one request at a time on a connection. Post and
 * Get build the bytes, Enqueue puts them in their server's queue as an Exchange with a timer, and
 * Dispatch gives them to a connection. Socket signals then drive OnReady, OnBytes and OnClosed,
 * which feed an HttpResponseReader and pass the outcome to Finish. The exchange moves between
 * queue and connection, so whoever takes it off a connection must finish it or send it again. Drop
 * frees the connection, and nothing may touch it afterwards.
 */
#include "network/HttpClient.h"

#include "network/HttpResponseReader.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

namespace kalvren::core {
namespace {

QString ServerKey(const QUrl& url)
{
    return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':')
        + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

// The request line and headers of `method` on `url`, up to the blank line that ends them. The
// agent is the one Qt's own client names: services behind filters that turn away requests
// naming none see what they saw before.
QByteArray RequestHead(const QByteArray& method, const QUrl& url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    // User info is taken out of the Host header; it travels in the Authorization header below
    // instead.
    QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: "
        + url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1()
        + "\r\nUser-Agent: Mozilla/5.0\r\n";
    // A password without a user name sends no credentials.
    if (!url.userName().isEmpty()) {
        const QByteArray credentials = url.userName().toUtf8() + ':' + url.password().toUtf8();
        bytes += "Authorization: Basic " + credentials.toBase64() + "\r\n";
    }
    return bytes;
}

// The kind Qt's own client gives an answer of this status.
QNetworkReply::NetworkError StatusError(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        // Redirects end here as well: a 302 is no error and isn't followed, so the caller sees its
        // status. Of the statuses not listed above, 429 gives UnknownContentError and 502
        // UnknownServerError.
        if (status < 400)
            return QNetworkReply::NoError;
        return status < 500 ? QNetworkReply::UnknownContentError : QNetworkReply::UnknownServerError;
    }
}

QNetworkReply::NetworkError SocketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    // Three TLS failures fold into one kind, as QNetworkReply has a single error for them.
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// For outcomes without a usable answer: status and body keep the values a new HttpReply has.
HttpReply Failure(QNetworkReply::NetworkError error, const QString& text)
{
    HttpReply reply;
    reply.error = error;
    reply.errorText = text;
    return reply;
}

// The outcome of an answer read whole from `url`'s server.
HttpReply Answered(const HttpResponseReader& reader, const QUrl& url)
{
    HttpReply reply;
    reply.status = reader.Status();
    // The body is passed on for error statuses too, so the caller can read what the server said
    // about the failure.
    reply.body = reader.Body();
    reply.error = StatusError(reply.status);
    if (reply.error != QNetworkReply::NoError) {
        reply.errorText = QStringLiteral("Error transferring %1 - server replied: %2")
                              .arg(url.toString(), QString::fromLatin1(reader.Reason()));
    }
    return reply;
}

} // namespace

// One request from queueing to outcome. The queue or a connection owns it, and handlers hold it a
// little longer while they finish it. The timer is a child of the client but goes earlier, with
// the exchange.
struct HttpClient::Exchange {
    explicit Exchange(QObject* client)
        : timer(new QTimer(client))
    {
    }
    // It may be the last owner while its timer signals.
    ~Exchange() { timer->deleteLater(); }
    // A copy would hand the same timer to deleteLater twice.
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    QUrl url;
    // Kept after sending, because OnClosed may have to send the same bytes again.
    QByteArray bytes;
    Done done;
    QTimer* timer;
};

// One socket and the request it carries. An exchange without a reader is waiting for the socket to
// open; with a reader it has been sent. Neither is set while the connection is idle.
struct HttpClient::Connection {
    // The key into m_servers, which lets handlers that get just the connection find its server
    // again.
    QString server;
    QUrl url;
    std::unique_ptr<QTcpSocket> socket;
    // Set once requests may be written: after the TCP connect for http, after the TLS handshake
    // for https.
    bool ready = false;
    // Its request went out on it after it had been open and idle: the server may have closed it
    // meanwhile, which is seen only once the request is on its way.
    bool sentWhileIdle = false;
    std::shared_ptr<Exchange> exchange;
    std::optional<HttpResponseReader> reader;
};

HttpClient::HttpClient(CertificateCheck acceptCertificate, QObject* parent)
    : QObject(parent)
    , m_acceptCertificate(std::move(acceptCertificate))
{
}

HttpClient::~HttpClient()
{
    // The signals are cut before the abort, since a disconnected signal would run OnClosed and
    // erase from the list being walked. Requests still open end here without a call to their done.
    for (auto& [key, server] : m_servers) {
        for (auto& connection : server.connections) {
            connection->socket->disconnect(this);
            connection->socket->abort();
        }
    }
}

void HttpClient::Post(const QUrl& url, const QByteArray& contentType, const QByteArray& body,
    std::chrono::milliseconds transferTimeout, Done done)
{
    // Content-Length counts the bytes of the body, which is already encoded; the blank line after
    // it ends the head.
    Enqueue(url,
        RequestHead("POST", url) + "Content-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n\r\n" + body,
        transferTimeout, std::move(done));
}

void HttpClient::Get(const QUrl& url, std::chrono::milliseconds transferTimeout, Done done)
{
    Enqueue(url, RequestHead("GET", url) + "\r\n", transferTimeout, std::move(done));
}

void HttpClient::Enqueue(const QUrl& url, QByteArray bytes, std::chrono::milliseconds transferTimeout, Done done)
{
    auto exchange = std::make_shared<Exchange>(this);
    exchange->url = url;
    exchange->bytes = std::move(bytes);
    exchange->done = std::move(done);
    exchange->timer->setSingleShot(true);
    exchange->timer->setInterval(static_cast<int>(transferTimeout.count()));
    // The timer's slot holds the exchange weakly. A shared pointer here would keep the exchange
    // alive through its own timer, and neither would be freed.
    connect(exchange->timer, &QTimer::timeout, this,
        [this, weak = std::weak_ptr<Exchange>(exchange)] {
            if (const auto exchange = weak.lock())
                OnTimeout(exchange);
        });
    // Time spent in the queue and in connecting counts against the timeout, as the timer starts
    // before the request has a connection.
    exchange->timer->start();
    Server& server = ServerOf(url);
    server.queue.push_back(std::move(exchange));
    Dispatch(server);
}

// Opens a connection ahead of the first request and does nothing if the server already has one,
// open or opening. Once ready, it takes what is queued through Dispatch.
void HttpClient::Open(const QUrl& url)
{
    Server& server = ServerOf(url);
    if (server.connections.empty())
        Connect(server, url, nullptr);
}

HttpClient::Server& HttpClient::ServerOf(const QUrl& url) { return m_servers[ServerKey(url)]; }

// Hands out queued requests in order: first to idle connections, then to ones still opening, then
// to new ones while the limit allows. With two requests queued, one idle connection and one
// opening, the first is sent at once and the second waits for the handshake. What is left stays
// queued until a connection is freed or dropped.
void HttpClient::Dispatch(Server& server)
{
    for (auto& connection : server.connections) {
        if (server.queue.empty())
            return;
        if (connection->ready && !connection->exchange) {
            connection->exchange = server.queue.front();
            server.queue.pop_front();
            Send(*connection);
        }
    }
    // A connection still opening without a request of its own takes the next one.
    for (auto& connection : server.connections) {
        if (server.queue.empty())
            return;
        if (!connection->ready && !connection->exchange) {
            // Only attached here; OnReady sends it when the socket is open.
            connection->exchange = server.queue.front();
            server.queue.pop_front();
        }
    }
    while (!server.queue.empty() && server.connections.size() < kConnectionsPerServer) {
        auto exchange = server.queue.front();
        server.queue.pop_front();
        // The URL is copied before the exchange moves: arguments are evaluated in no fixed order.
        const QUrl url = exchange->url;
        Connect(server, url, std::move(exchange));
    }
}

// Creates the connection, wires its signals and starts connecting. The exchange may be null for a
// connection opened ahead. The limit isn't checked here: Dispatch checks it before calling, and
// OnClosed calls just after dropping a connection.
HttpClient::Connection& HttpClient::Connect(Server& server, const QUrl& url, std::shared_ptr<Exchange> exchange)
{
    auto connection = std::make_unique<Connection>();
    // The slots below capture this pointer. It stays valid when the list grows, because the list
    // holds unique pointers, and Drop disconnects the slots before the Connection is freed.
    Connection* raw = connection.get();
    raw->server = ServerKey(url);
    raw->url = url;
    raw->exchange = std::move(exchange);
    const bool tls = url.scheme() == QLatin1String("https");
    if (tls) {
        auto socket = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2);
        socket->setSslConfiguration(configuration);
        // Without a check, or when it declines, the errors stand, the handshake fails and the
        // request ends through OnClosed. The answer has to come within this slot, since the
        // handshake goes on as soon as it returns.
        connect(socket.get(), QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
            [this, raw](const QList<QSslError>& errors) {
                if (m_acceptCertificate && m_acceptCertificate(raw->url, errors))
                    static_cast<QSslSocket*>(raw->socket.get())->ignoreSslErrors(errors);
            });
        // For TLS, connected means just that the TCP link is up, so readiness waits for encrypted.
        connect(socket.get(), &QSslSocket::encrypted, this, [this, raw] { OnReady(raw); });
        raw->socket = std::move(socket);
    } else {
        raw->socket = std::make_unique<QTcpSocket>();
    }
    QTcpSocket* socket = raw->socket.get();
    connect(socket, &QAbstractSocket::connected, this, [this, raw, tls] {
        // Each request goes out in one write; nothing is gained by holding it back.
        raw->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (!tls)
            OnReady(raw);
    });
    connect(socket, &QIODevice::readyRead, this, [this, raw] { OnBytes(raw); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, raw] { OnClosed(raw); });
    // A failed connect reports an error without disconnected, while a lost connection can report
    // both. Whichever comes first drops the connection and cuts its signals, so OnClosed doesn't
    // run twice for it.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, raw](QAbstractSocket::SocketError) {
        OnClosed(raw);
    });
    // Listed before connecting starts, so that a signal raised during the connect call finds the
    // connection where Drop looks for it.
    server.connections.push_back(std::move(connection));

    const auto port = static_cast<quint16>(url.port(tls ? 443 : 80));
    if (tls)
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(url.host(), port);
    else
        socket->connectToHost(url.host(), port);
    return *raw;
}

// Needs a ready connection with an exchange attached. A new reader is made for each request, so
// nothing of the previous answer carries over.
void HttpClient::Send(Connection& connection, bool idleBefore)
{
    connection.sentWhileIdle = idleBefore;
    connection.reader.emplace();
    connection.socket->write(connection.exchange->bytes);
}

void HttpClient::OnReady(Connection* connection)
{
    connection->ready = true;
    // The request was attached while the socket was opening, so it doesn't count as sent while
    // idle, and OnClosed won't send it again.
    if (connection->exchange)
        Send(*connection, false);
    else
        Dispatch(m_servers[connection->server]);
}

// Returns true while the connection is kept and false once it has been dropped, after which the
// caller must not use the pointer.
bool HttpClient::OnBytes(Connection* connection)
{
    const QByteArray bytes = connection->socket->readAll();
    if (!connection->exchange || !connection->reader) {
        // Bytes nobody asked for: the connection no longer pairs answers with requests.
        Drop(connection);
        return false;
    }
    // Each arrival restarts the timeout, so it limits silence and not the whole transfer: with 10
    // s, an answer may take a minute if no gap reaches 10 s.
    connection->exchange->timer->start();
    HttpResponseReader& reader = *connection->reader;
    switch (reader.Read(bytes)) {
    case HttpResponseReader::State::Reading:
        return true;
    case HttpResponseReader::State::TooLarge: {
        HttpReply reply = Failure(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
        reply.tooLarge = true;
        Finish(Drop(connection), reply);
        return false;
    }
    case HttpResponseReader::State::Malformed:
        Finish(Drop(connection), Failure(QNetworkReply::ProtocolFailure, QStringLiteral("Malformed HTTP answer")));
        return false;
    case HttpResponseReader::State::Done:
        break;
    }

    // Built before the connection is touched: the reader and the exchange's URL belong to it, and
    // both the reset and Drop below would take them away.
    const HttpReply reply = Answered(reader, connection->exchange->url);
    const bool kept = reader.KeepAlive();
    Server& server = m_servers[connection->server];
    std::shared_ptr<Exchange> exchange;
    if (kept) {
        // Moving the exchange out marks the connection idle, so the Dispatch below can use it
        // again.
        exchange = std::move(connection->exchange);
        connection->reader.reset();
    } else {
        exchange = Drop(connection);
    }
    // Waiting requests get the free place before done runs, so a callback that posts again queues
    // behind them. Neither the server nor the connection is used after the callback.
    Dispatch(server);
    Finish(exchange, reply);
    return kept;
}

void HttpClient::OnClosed(Connection* connection)
{
    // What arrived just before the end still counts.
    if (connection->socket->bytesAvailable() > 0 && !OnBytes(connection))
        return;
    // Copied out first, because Drop aborts the socket and frees the connection.
    const QString key = connection->server;
    const QAbstractSocket::SocketError socketError = connection->socket->error();
    const QString errorText = connection->socket->errorString();
    const bool sentWhileIdle = connection->sentWhileIdle;
    const std::optional<HttpResponseReader> reader = std::move(connection->reader);
    const std::shared_ptr<Exchange> exchange = Drop(connection);
    Server& server = m_servers[key];
    // An idle connection was closed, or one opened ahead failed, so there is no request to report
    // on. A new connection is opened only if something is queued.
    if (!exchange) {
        Dispatch(server);
        return;
    }
    // Once an answer has begun, the request isn't sent again. The close completes a body that has
    // no stated length; an answer cut short anywhere else falls through to the failure below.
    if (reader && reader->Started()) {
        HttpResponseReader ended = *reader;
        if (ended.End() == HttpResponseReader::State::Done) {
            Dispatch(server);
            Finish(exchange, Answered(ended, exchange->url));
            return;
        }
    } else if (reader && sentWhileIdle) {
        // A kept connection, or one opened ahead, that the server closed as the request went
        // out (over a slow link its close arrives late): the request was not read, so it goes
        // once more, on a connection opened for it. Not on another idle one: connections that
        // went idle together are closed by the server together, and their closes are as late.
        // A request on a fresh connection is not sent a third time.
        Connect(server, exchange->url, exchange);
        // The timer isn't restarted for the second try, so both tries share the time that was
        // left.
        Dispatch(server);
        return;
    }
    // A close with no error recorded on the socket is reported as the server closing the
    // connection.
    const auto error = socketError == QAbstractSocket::UnknownSocketError ? QNetworkReply::RemoteHostClosedError
                                                                          : SocketError(socketError);
    Dispatch(server);
    Finish(exchange, Failure(error, errorText));
}

// Looks in the queues and on the connections, as the exchange may be in either place when its time
// is up.
void HttpClient::OnTimeout(const std::shared_ptr<Exchange>& exchange)
{
    for (auto& [key, server] : m_servers) {
        const auto queued = std::find(server.queue.begin(), server.queue.end(), exchange);
        if (queued != server.queue.end())
            server.queue.erase(queued);
        for (auto& connection : server.connections) {
            if (connection->exchange == exchange) {
                // The connection goes with the request: a late answer on it would otherwise be
                // taken for the answer to the next request.
                Drop(connection.get());
                Dispatch(server);
                // Drop has erased from the list and Dispatch may have added to it, so this loop
                // must not go on.
                break;
            }
        }
    }
    Finish(exchange, Failure(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")));
}

// Takes the connection out of its server's list and closes it. The caller gets the exchange it
// carried, or null if it was idle, and has to finish or resend it.
std::shared_ptr<HttpClient::Exchange> HttpClient::Drop(Connection* connection)
{
    Server& server = m_servers[connection->server];
    const auto found = std::find_if(server.connections.begin(), server.connections.end(),
        [connection](const auto& held) { return held.get() == connection; });
    if (found == server.connections.end())
        return nullptr;
    std::unique_ptr<Connection> dropped = std::move(*found);
    server.connections.erase(found);
    // Must come before the abort, whose signals would otherwise lead back into OnClosed.
    dropped->socket->disconnect(this);
    dropped->socket->abort();
    // Its own signal may be under way: the socket goes once it has returned.
    dropped->socket.release()->deleteLater();
    return std::move(dropped->exchange);
}

void HttpClient::Finish(const std::shared_ptr<Exchange>& exchange, const HttpReply& reply)
{
    if (!exchange)
        return;
    exchange->timer->stop();
    if (exchange->done)
        std::exchange(exchange->done, nullptr)(reply);
    emit Finished();
}

} // namespace kalvren::core
