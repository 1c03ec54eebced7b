#pragma once

#include "support/TestCertificate.h"

#include <QByteArray>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>

#include <vector>

namespace kalvren::test {

// A TLS server in the test's own process, on a free 127.0.0.1 port, for one client at a time:
// it records the lines the client sends and writes whatever bytes the test gives it. It runs
// on the thread's event loop, so the test must keep that loop turning.
class TlsLineServer : public QTcpServer {
public:
    // On `port` when given, to stand in for a server that was there before.
    explicit TlsLineServer(const TestCertificate& certificate, quint16 port = 0);

    quint16 Port() const { return serverPort(); }
    // Whether a client is connected and its handshake done.
    bool HasClient() const;
    int ConnectionCount() const { return m_connections; }
    // Whole lines received from the client so far, without "\n".
    const std::vector<QByteArray>& ReceivedLines() const { return m_lines; }

    // Queues the bytes for the client. The client may read them much later: a test that needs
    // them read waits for what the client does with them.
    void Write(const QByteArray& bytes);
    void DropClient();

protected:
    void incomingConnection(qintptr handle) override;

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    QPointer<QSslSocket> m_client;
    QByteArray m_received;
    std::vector<QByteArray> m_lines;
    int m_connections = 0;
};

} // namespace kalvren::test
