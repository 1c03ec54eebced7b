#include "support/WebSocketTestClient.h"

#include <QUrl>

namespace kalvren::test {

WebSocketTestClient::WebSocketTestClient(const QString& origin) : m_socket(origin)
{
    QObject::connect(
        &m_socket, &QWebSocket::textMessageReceived, &m_socket, [this](const QString& text) { m_texts.append(text); });
    QObject::connect(&m_socket, QOverload<const QList<QSslError>&>::of(&QWebSocket::sslErrors), &m_socket,
        [this](const QList<QSslError>& errors) {
            for (const QSslError& error : errors) {
                if (error.error() != QSslError::SelfSignedCertificate && error.error() != QSslError::HostNameMismatch)
                    m_unexpected.append(error);
            }
            if (m_unexpected.isEmpty())
                m_socket.ignoreSslErrors(errors);
        });
}

void WebSocketTestClient::Open(quint16 port)
{
    m_socket.open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(port)));
}

} // namespace kalvren::test
