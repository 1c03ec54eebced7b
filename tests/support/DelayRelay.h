#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kalvren::test {

// A TCP relay on loopback in front of a server on loopback, to put any service behind a slow or
// broken link: each connection made to the relay is carried to the server, every byte held back
// by the latency in each direction, in order. Cut ends every connection it carries and resets
// each new one at once until Restore. Serves on its own threads until destroyed. Others' clients
// on a shared machine may knock at its port, so it counts no connections.
class DelayRelay {
public:
    // Throws std::runtime_error when it cannot listen.
    explicit DelayRelay(std::uint16_t serverPort, std::chrono::milliseconds latency = std::chrono::milliseconds(0));
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    // The port to give the code under test, on 127.0.0.1.
    std::uint16_t Port() const { return m_port; }
    // For the bytes that arrive from now on.
    void SetLatency(std::chrono::milliseconds latency) { m_latencyMs = latency.count(); }
    void Cut();
    void Restore();
    // Bytes it took from clients for the server, and from the server for clients, since it was
    // made, counted as they arrive: a test waits for the first to grow to know that the code under
    // test has sent its requests.
    std::uint64_t BytesToServer() const { return m_bytesToServer; }
    std::uint64_t BytesToClients() const { return m_bytesToClients; }

private:
    struct Link;

    void Accept();
    void Carry(int client);
    // Ends and joins every link; with `all` false only the finished ones.
    void Reap(bool all);

    const std::uint16_t m_serverPort;
    std::atomic<std::int64_t> m_latencyMs;
    std::atomic<bool> m_cut { false };
    std::atomic<bool> m_stopping { false };
    std::atomic<std::uint64_t> m_bytesToServer { 0 };
    std::atomic<std::uint64_t> m_bytesToClients { 0 };
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::mutex m_linksMutex;
    std::list<std::unique_ptr<Link>> m_links;
    std::thread m_acceptor;
};

} // namespace kalvren::test
