/*
 * Runs an httplib server, plain or TLS, on a background thread for a test. Binding happens on the
 * caller's thread, so the port is known before the serving thread starts, and that thread then
 * accepts connections until the destructor stops it.
 */
#include "support/HttpStandIn.h"

#include "support/TestCertificate.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace kalvren::test {

HttpStandIn::HttpStandIn()
    : m_server(std::make_unique<httplib::Server>())
{
}

HttpStandIn::HttpStandIn(const TestCertificate& certificate)
    : m_server(std::make_unique<httplib::SSLServer>(
        certificate.CertificatePath().toLocal8Bit().constData(), certificate.KeyPath().toLocal8Bit().constData()))
    , m_tls(true)
{
    if (!m_server->is_valid())
        throw std::runtime_error("the TLS stand-in cannot use its certificate");
}

HttpStandIn::~HttpStandIn()
{
    m_server->stop();
    // Not joinable when Start never launched the thread; otherwise the join keeps the server alive
    // until listening has ended.
    if (m_thread.joinable())
        m_thread.join();
}

void HttpStandIn::Start()
{
    // Idle keep-alive connections would hold stop() for the default 5 s.
    m_server->set_keep_alive_timeout(1);
    const int port = m_server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw std::runtime_error("the HTTP stand-in found no port");
    m_port = static_cast<quint16>(port);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The thread may not be listening yet when its constructor returns, so Start polls every 5 ms,
    // for up to 10 seconds, before callers rely on the server.
    while (!m_server->is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the HTTP stand-in did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void HttpStandIn::HoldIdleConnections(std::chrono::seconds wait)
{
    m_server->set_keep_alive_timeout(static_cast<time_t>(wait.count()));
}

std::string HttpStandIn::Url() const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

} // namespace kalvren::test
