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

QByteArray HttpExchange(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& verb,
    const QByteArray& body, int timeoutMs, int& status)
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
    status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    const std::string error = reply->errorString().toStdString();
    reply->deleteLater();
    if (status == 0)
        throw std::runtime_error("request failed: " + error);
    return answer;
}

} // namespace kalvren::test
