#include "support/DelayRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvren::test {
namespace {

using Clock = std::chrono::steady_clock;

// How often blocked threads look whether they are to end.
constexpr int kPollMs = 50;

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void CloseSocket(int socket)
{
    if (socket >= 0)
        ::close(socket);
}

// One direction of a link: a reader that stamps what arrives and a writer that passes it on
// once its time has come; the end of the input becomes the end of the output.
class Pump {
public:
    // `received`, when given, counts the bytes read.
    Pump(int from, int to, const std::atomic<std::int64_t>& latencyMs, const std::atomic<bool>& stop,
        std::atomic<std::uint64_t>* received)
        : m_from(from)
        , m_to(to)
        , m_latencyMs(latencyMs)
        , m_stop(stop)
        , m_received(received)
        , m_reader([this] { Read(); })
        , m_writer([this] { Write(); })
    {
    }
    ~Pump()
    {
        m_reader.join();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        m_writer.join();
    }
    bool Finished() const { return m_finished; }

private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
        bool end = false;
    };

    void Read()
    {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            pollfd ready { m_from, POLLIN, 0 };
            const int polled = ::poll(&ready, 1, kPollMs);
            if (m_stop)
                break;
            if (polled <= 0)
                continue;
            const ssize_t got = ::recv(m_from, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            if (m_received)
                *m_received += static_cast<std::uint64_t>(got);
            Push(Chunk { Clock::now() + std::chrono::milliseconds(m_latencyMs.load()), std::string(buffer.data(), got) });
        }
        Push(Chunk { Clock::now() + std::chrono::milliseconds(m_latencyMs.load()), std::string(), true });
    }

    void Push(Chunk chunk)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_chunks.push_back(std::move(chunk));
        }
        m_changed.notify_all();
    }

    void Write()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait_for(lock, std::chrono::milliseconds(kPollMs),
                [this] { return m_ended || m_stop || (!m_chunks.empty() && m_chunks.front().due <= Clock::now()); });
            if (m_stop || (m_ended && m_chunks.empty()))
                break;
            if (m_chunks.empty() || m_chunks.front().due > Clock::now())
                continue;
            Chunk chunk = std::move(m_chunks.front());
            m_chunks.pop_front();
            if (chunk.end) {
                ::shutdown(m_to, SHUT_WR);
                break;
            }
            lock.unlock();
            const bool sent = SendAll(chunk.bytes);
            lock.lock();
            if (!sent)
                break;
        }
        m_finished = true;
    }

    bool SendAll(const std::string& bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t sent = ::send(m_to, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }

    const int m_from;
    const int m_to;
    const std::atomic<std::int64_t>& m_latencyMs;
    const std::atomic<bool>& m_stop;
    std::atomic<std::uint64_t>* const m_received;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Chunk> m_chunks;
    bool m_ended = false;
    std::atomic<bool> m_finished { false };
    std::thread m_reader;
    std::thread m_writer;
};

} // namespace

struct DelayRelay::Link {
    Link(int client, int server, const std::atomic<std::int64_t>& latencyMs, std::atomic<std::uint64_t>& fromClient)
        : client(client)
        , server(server)
        , toServer(std::make_unique<Pump>(client, server, latencyMs, stop, &fromClient))
        , toClient(std::make_unique<Pump>(server, client, latencyMs, stop, nullptr))
    {
    }
    ~Link()
    {
        stop = true;
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
        toServer.reset();
        toClient.reset();
        CloseSocket(client);
        CloseSocket(server);
    }
    bool Finished() const { return toServer->Finished() && toClient->Finished(); }

    std::atomic<bool> stop { false };
    const int client;
    const int server;
    std::unique_ptr<Pump> toServer;
    std::unique_ptr<Pump> toClient;
};

DelayRelay::DelayRelay(std::uint16_t serverPort, std::chrono::milliseconds latency)
    : m_serverPort(serverPort)
    , m_latencyMs(latency.count())
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 64) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        CloseSocket(m_listener);
        throw std::runtime_error("The delay relay cannot listen on loopback");
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

DelayRelay::~DelayRelay()
{
    m_stopping = true;
    m_acceptor.join();
    CloseSocket(m_listener);
    Reap(true);
}

void DelayRelay::Cut()
{
    {
        // Under the links' lock, so that a connection accepted just before is carried and then
        // ended here, or not carried at all.
        const std::lock_guard<std::mutex> lock(m_linksMutex);
        m_cut = true;
    }
    Reap(true);
}

void DelayRelay::Restore() { m_cut = false; }

void DelayRelay::Accept()
{
    while (!m_stopping) {
        pollfd ready { m_listener, POLLIN, 0 };
        if (::poll(&ready, 1, kPollMs) <= 0)
            continue;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            continue;
        if (m_cut) {
            // A reset rather than an orderly end: the link is gone, not the server's answer.
            const linger reset { 1, 0 };
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            CloseSocket(client);
            continue;
        }
        Carry(client);
        Reap(false);
    }
}

void DelayRelay::Carry(int client)
{
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(m_serverPort);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        CloseSocket(server);
        CloseSocket(client);
        return;
    }
    const int on = 1;
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::lock_guard<std::mutex> lock(m_linksMutex);
    if (m_cut) {
        CloseSocket(server);
        CloseSocket(client);
        return;
    }
    m_links.push_back(std::make_unique<Link>(client, server, m_latencyMs, m_bytesFromClients));
}

void DelayRelay::Reap(bool all)
{
    std::list<std::unique_ptr<Link>> ended;
    {
        const std::lock_guard<std::mutex> lock(m_linksMutex);
        for (auto link = m_links.begin(); link != m_links.end();) {
            if (all || (*link)->Finished()) {
                ended.push_back(std::move(*link));
                link = m_links.erase(link);
            } else {
                ++link;
            }
        }
    }
    // Joined outside the lock: a link's threads end within a poll's time.
    ended.clear();
}

} // namespace kalvren::test
