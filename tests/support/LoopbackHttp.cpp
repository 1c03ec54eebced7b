#include "support/LoopbackHttp.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTimer>

#include <stdexcept>

namespace kalvren::test {

quint16 FreeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free loopback port");
    return server.serverPort();
}

namespace {

// Reply of one attempt: the HTTP status (0: none came) and the answer, or why none came.
struct Attempt {
    int status = 0;
    QByteArray answer;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    std::string errorText;
};

Attempt TryExchange(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& verb,
    const QByteArray& body, int timeoutMs)
{
    QNetworkReply* reply = verb == "GET" ? network.get(request) : network.post(request, body);

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();

    if (!reply->isFinished()) {
        reply->abort();
        reply->deleteLater();
        throw std::runtime_error("no answer from " + request.url().toString().toStdString());
    }
    Attempt attempt;
    attempt.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    attempt.answer = reply->readAll();
    attempt.error = reply->error();
    attempt.errorText = reply->errorString().toStdString() + " (network error " + std::to_string(reply->error()) + ")";
    reply->deleteLater();
    return attempt;
}

// A connection that went away under the request, before any answer: the peer closing a kept
// connection as the request was written onto it comes back as one of these.
bool LostConnection(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::RemoteHostClosedError || error == QNetworkReply::UnknownNetworkError;
}

} // namespace

QByteArray HttpExchange(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& verb,
    const QByteArray& body, int timeoutMs, int& status)
{
    Attempt attempt = TryExchange(network, request, verb, body, timeoutMs);
    // The test peers close connections when they choose (bcoin a kept one after 5 idle seconds,
    // ganache's server by its own timers), and Qt, writing a request onto a connection its peer
    // is closing, now and then gives up without an answer ("Unknown error": once in some 30,000
    // requests to a ganache that closed after every answer). Once more on a new connection; a
    // second failure is the peer's.
    if (attempt.status == 0 && LostConnection(attempt.error)) {
        network.clearConnectionCache();
        attempt = TryExchange(network, request, verb, body, timeoutMs);
    }
    status = attempt.status;
    if (status == 0)
        throw std::runtime_error("request failed: " + attempt.errorText);
    return attempt.answer;
}

} // namespace kalvren::test
