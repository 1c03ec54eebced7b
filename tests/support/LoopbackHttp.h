#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace kalvren::test {

// A loopback port no one listens on right now, for a test peer to take.
quint16 FreeLoopbackPort();

// Sends one HTTP request ("GET" or "POST" with `body`) and waits for the whole answer in a
// local event loop. Sets `status` to the HTTP status; throws std::runtime_error when no
// answer comes within `timeoutMs` or the connection fails. A request whose connection went away
// before any answer is sent once more on a new one (should the peer have taken the first and
// then lost the connection, the request is made twice).
QByteArray HttpExchange(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& verb,
    const QByteArray& body, int timeoutMs, int& status);

} // namespace kalvren::test
