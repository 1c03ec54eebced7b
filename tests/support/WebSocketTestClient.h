#pragma once

#include <QByteArray>
#include <QList>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QWebSocket>

namespace kalvren::test {

// A client of a secure WebSocket server on loopback that sends `origin` as its Origin and keeps
// every text frame it receives. It accepts only the errors of the test certificate (self-signed
// and made out to another name than the host).
class WebSocketTestClient {
public:
    explicit WebSocketTestClient(const QString& origin);

    // Starts the handshake with wss://127.0.0.1:port.
    void Open(quint16 port);
    bool IsConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    QWebSocket& Socket() { return m_socket; }
    const QStringList& Texts() const { return m_texts; }
    // TLS errors that were not the expected ones; the handshake was refused for them.
    const QList<QSslError>& UnexpectedSslErrors() const { return m_unexpected; }

private:
    QWebSocket m_socket;
    QStringList m_texts;
    QList<QSslError> m_unexpected;
};

} // namespace kalvren::test
