#pragma once

#include <QtGlobal>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace kalvren::test {

class TestCertificate;

// An HTTP or HTTPS server of the test's own on a free 127.0.0.1 port, standing in for a remote
// server with exactly the answers the test gives it. The test registers its handlers on
// Server() and then calls Start; the server answers on threads of its own, so the test's event
// loop is free for the code under test. Stopped and joined in the destructor: a class or a
// test that holds one declares it after whatever its handlers read, so that it stops first.
class HttpStandIn {
public:
    HttpStandIn();
    // HTTPS with this certificate and its key.
    explicit HttpStandIn(const TestCertificate& certificate);
    ~HttpStandIn();
    HttpStandIn(const HttpStandIn&) = delete;
    HttpStandIn& operator=(const HttpStandIn&) = delete;

    httplib::Server& Server() { return *m_server; }
    // Binds and serves; throws std::runtime_error when it cannot.
    void Start();
    // How long a connection may wait for its next request, the first included; 1 s by default,
    // since idle connections hold the stand-in's end that long. Behind a slow link a request
    // takes longer to arrive. Applies to the connections accepted from now on.
    void HoldIdleConnections(std::chrono::seconds wait);

    quint16 Port() const { return m_port; }
    // "http://127.0.0.1:<port>" or "https://…".
    std::string Url() const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    quint16 m_port = 0;
    bool m_tls = false;
};

} // namespace kalvren::test
