#include "support/TlsLineServer.h"

#include <QHostAddress>

#include <stdexcept>

namespace kalvren::test {

TlsLineServer::TlsLineServer(const TestCertificate& certificate, quint16 port)
    : m_certificate(certificate.Certificate()), m_key(certificate.Key())
{
    if (!listen(QHostAddress::LocalHost, port))
        throw std::runtime_error("no free loopback port");
}

bool TlsLineServer::HasClient() const { return m_client && m_client->isEncrypted(); }

void TlsLineServer::Write(const QByteArray& bytes)
{
    if (m_client)
        m_client->write(bytes);
}

void TlsLineServer::DropClient()
{
    if (m_client)
        m_client->abort();
}

void TlsLineServer::incomingConnection(qintptr handle)
{
    DropClient();
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    ++m_connections;
    m_client = socket;
    m_received.clear();
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
        m_received += socket->readAll();
        int end;
        while ((end = m_received.indexOf('\n')) >= 0) {
            m_lines.push_back(m_received.left(end));
            m_received.remove(0, end + 1);
        }
    });
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

} // namespace kalvren::test
