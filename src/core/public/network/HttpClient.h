#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kalvren::core {

// What became of one request.
struct HttpReply {
    // The answer's status; 0 when none came.
    int status = 0;
    QByteArray body;
    // NoError for an answer below status 400; for a higher status the kind Qt gives it (such as
    // InternalServerError), with the answer's body kept; otherwise the failure, with no body.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    // The answer was refused for its size (see kMaxReplyBytes).
    bool tooLarge = false;
};

// A small HTTP/1.1 client for JSON-RPC POSTs and API GETs: each request, header and body, goes
// out in one write on a socket without Nagle's delay, so a kept connection answers without
// waiting for the server's delayed acknowledgement. Keeps up to kConnectionsPerServer connections
// per server open and reuses them; a request that finds its reused connection, or one opened
// ahead by Open, closed before any byte of the answer is sent once more, on a connection opened
// for it; any other failure of a connection ends its request at once. Answers framed by
// Content-Length, chunked or by the end of the connection; "Connection: close" is honoured.
// https connections speak TLS 1.2; a certificate the system does not trust is taken only when
// `acceptCertificate` says so. Lives on the thread that made it, where its callbacks run; not
// thread-safe.
class HttpClient : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void(const HttpReply&)>;
    // Whether a TLS connection to `url`'s server may go on despite `errors`.
    using CertificateCheck = std::function<bool(const QUrl& url, const QList<QSslError>& errors)>;

    static constexpr int kConnectionsPerServer = 6;

    explicit HttpClient(CertificateCheck acceptCertificate, QObject* parent = nullptr);
    // Closes every connection; requests under way end without their callback.
    ~HttpClient() override;

    // POSTs `body` to `url`; `done` is called once, later, with the outcome. A request that
    // receives nothing for `transferTimeout` ends with OperationCanceledError. An answer above
    // kMaxReplyBytes ends it with tooLarge.
    void Post(const QUrl& url, const QByteArray& contentType, const QByteArray& body,
        std::chrono::milliseconds transferTimeout, Done done);
    // GETs `url`, its query included, as Post does.
    void Get(const QUrl& url, std::chrono::milliseconds transferTimeout, Done done);
    // Opens a connection to `url`'s server ahead of the first request, when none is open.
    void Open(const QUrl& url);

signals:
    // A request ended, after its callback ran.
    void Finished();

private:
    struct Exchange;
    struct Connection;
    struct Server {
        std::vector<std::unique_ptr<Connection>> connections;
        std::deque<std::shared_ptr<Exchange>> queue;
    };

    // Queues the request `bytes` for `url`'s server and starts its transfer time-out.
    void Enqueue(const QUrl& url, QByteArray bytes, std::chrono::milliseconds transferTimeout, Done done);
    Server& ServerOf(const QUrl& url);
    // Hands queued requests to free connections, opening new ones up to the limit.
    void Dispatch(Server& server);
    Connection& Connect(Server& server, const QUrl& url, std::shared_ptr<Exchange> exchange);
    // `idleBefore`: the connection was open and idle before this request (see Connection).
    void Send(Connection& connection, bool idleBefore = true);
    void OnReady(Connection* connection);
    // Whether the connection is still open after them.
    bool OnBytes(Connection* connection);
    void OnClosed(Connection* connection);
    void OnTimeout(const std::shared_ptr<Exchange>& exchange);
    // Takes the connection out of its server and closes it; its request is the caller's.
    std::shared_ptr<Exchange> Drop(Connection* connection);
    void Finish(const std::shared_ptr<Exchange>& exchange, const HttpReply& reply);

    const CertificateCheck m_acceptCertificate;
    std::map<QString, Server> m_servers;
};

} // namespace kalvren::core
