#include "network/HttpClient.h"

#include "support/EventLoop.h"
#include "support/HttpStandIn.h"
#include "support/TestCertificate.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The node's HTTP client against loopback servers of the test's own: a byte-level one that
// shows how each request arrived and answers in exactly the framing a case gives, and TLS
// stand-ins. What is checked is what a request ends with and how requests share connections.
namespace http_client_test {

using kalvren::core::HttpClient;
using kalvren::core::HttpReply;
using kalvren::test::HttpStandIn;
using kalvren::test::SpinUntil;
using kalvren::test::TestCertificate;
using namespace std::chrono_literals;

// One request as the server read it.
struct Received {
    int connection = 0;
    // Its place among the requests of its connection.
    int onConnection = 0;
    // What the server's first read of it held.
    std::string firstRead;
    std::string whole;
};

// What the server does with one request.
struct Answer {
    std::string bytes;
    bool closeAfter = false;
    // Closes the connection without a byte of answer.
    bool closeInstead = false;
    // Never answers; the connection stays open until the server stops.
    bool silent = false;
};

// A plain HTTP server on 127.0.0.1 with blocking sockets, a thread per connection. Reads each
// request to the end of its Content-Length body and answers as `answer` says.
class ByteServer {
public:
    using Script = std::function<Answer(const Received&)>;

    explicit ByteServer(Script answer)
        : m_answer(std::move(answer))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_listener, 16) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the byte server cannot listen");
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { Accept(); });
    }

    ~ByteServer()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (const int socket : m_open)
                ::shutdown(socket, SHUT_RDWR);
        }
        for (auto& thread : m_threads)
            thread.join();
        ::close(m_listener);
    }

    QUrl Url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/rpc").arg(m_port)); }

    std::vector<Received> Requests() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    int Connections() const { return m_connections; }

private:
    void Accept()
    {
        while (!m_stopping) {
            const int socket = ::accept(m_listener, nullptr, nullptr);
            if (socket < 0)
                return;
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_open.insert(socket);
            m_threads.emplace_back([this, socket, index = m_connections++] { Serve(socket, index); });
        }
    }

    void Serve(int socket, int connection)
    {
        std::string buffer;
        for (int onConnection = 0;; ++onConnection) {
            Received received { connection, onConnection, {}, {} };
            if (!ReadRequest(socket, buffer, received))
                break;
            const Answer answer = m_answer(received);
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_received.push_back(received);
            }
            if (answer.closeInstead)
                break;
            if (answer.silent) {
                char byte = 0;
                while (::recv(socket, &byte, 1, 0) > 0) {
                }
                break;
            }
            if (!SendAll(socket, answer.bytes) || answer.closeAfter)
                break;
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_open.erase(socket);
        }
        ::close(socket);
    }

    static bool ReadRequest(int socket, std::string& buffer, Received& received)
    {
        std::size_t headEnd = std::string::npos;
        std::size_t total = 0;
        bool first = true;
        while (true) {
            if (headEnd == std::string::npos) {
                headEnd = buffer.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    const auto at = buffer.find("Content-Length: ");
                    const std::size_t length = at < headEnd ? std::stoul(buffer.substr(at + 16)) : 0;
                    total = headEnd + 4 + length;
                }
            }
            if (headEnd != std::string::npos && buffer.size() >= total)
                break;
            char chunk[65536];
            const ssize_t read = ::recv(socket, chunk, sizeof(chunk), 0);
            if (read <= 0)
                return false;
            buffer.append(chunk, static_cast<std::size_t>(read));
            if (first)
                received.firstRead = buffer;
            first = false;
        }
        received.whole = buffer.substr(0, total);
        buffer.erase(0, total);
        return true;
    }

    static bool SendAll(int socket, const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t written = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (written <= 0)
                return false;
            sent += static_cast<std::size_t>(written);
        }
        return true;
    }

    const Script m_answer;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::set<int> m_open;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_connections { 0 };
    std::vector<Received> m_received;
};

std::string WithLength(const std::string& body, const std::string& extraHeaders = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extraHeaders
        + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body in chunks of at most seven bytes, one with an extension, and a trailer.
std::string Chunked(const std::string& body)
{
    std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 7) {
        const std::string chunk = body.substr(at, 7);
        char size[16];
        std::snprintf(size, sizeof(size), "%zx", chunk.size());
        bytes += size + std::string(at == 0 ? ";note=first" : "") + "\r\n" + chunk + "\r\n";
    }
    return bytes + "0\r\nX-Trailer: yes\r\n\r\n";
}

// The body of the n-th request: long enough that a split request would show.
std::string RequestBody(int n)
{
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(n) + R"(,"method":"eth_call","params":[")"
        + std::string(600, 'a') + R"("]})" + "\n";
}

class HttpClientTest : public ::testing::Test {
protected:
    // Posts each body at once and turns the event loop until every one has ended; their
    // outcomes in the order posted.
    std::vector<HttpReply> PostAll(
        HttpClient& client, const QUrl& url, const std::vector<std::string>& bodies,
        std::chrono::milliseconds timeout = 30s)
    {
        std::vector<std::optional<HttpReply>> replies(bodies.size());
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            client.Post(url, "application/json", QByteArray::fromStdString(bodies[i]), timeout,
                [&replies, i](const HttpReply& reply) { replies[i] = reply; });
        }
        const bool ended = SpinUntil(
            [&] { return std::all_of(replies.begin(), replies.end(), [](const auto& r) { return r.has_value(); }); },
            120s);
        EXPECT_TRUE(ended) << "a request never ended";
        std::vector<HttpReply> result;
        for (const auto& reply : replies)
            result.push_back(reply.value_or(HttpReply {}));
        return result;
    }

    // One request after the other, each posted once the one before has ended.
    std::vector<HttpReply> PostInTurn(HttpClient& client, const QUrl& url, int count)
    {
        std::vector<HttpReply> replies;
        for (int n = 0; n < count; ++n)
            replies.push_back(PostAll(client, url, { RequestBody(n) }).front());
        return replies;
    }

    HttpClient client { nullptr };
};

TEST_F(HttpClientTest, RequestsGoOutInOneWriteAndAKeptConnectionCarriesTheNextInEveryFraming)
{
    const std::string body = R"({"jsonrpc":"2.0","id":1,"result":"0x2a"})";
    struct Case {
        std::string name;
        std::string answer;
        bool closeAfter;
        // Connections the three requests took.
        int connections;
    };
    const std::vector<Case> cases = {
        { "Content-Length", WithLength(body), false, 1 },
        { "chunked", Chunked(body), false, 1 },
        { "after an interim 100 Continue", "HTTP/1.1 100 Continue\r\n\r\n" + WithLength(body), false, 1 },
        { "HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\n\r\n" + body,
            false, 1 },
        { "Connection: close", WithLength(body, "Connection: close\r\n"), true, 3 },
        { "ended by close", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + body, true, 3 },
        { "HTTP/1.0 without length", "HTTP/1.0 200 OK\r\n\r\n" + body, true, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteServer server([&c](const Received&) { return Answer { c.answer, c.closeAfter }; });
        HttpClient fresh(nullptr);
        for (const HttpReply& reply : PostInTurn(fresh, server.Url(), 3)) {
            EXPECT_EQ(reply.error, QNetworkReply::NoError) << reply.errorText.toStdString();
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body.toStdString(), body);
        }
        EXPECT_EQ(server.Connections(), c.connections);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 3u);
        for (std::size_t n = 0; n < requests.size(); ++n) {
            const std::string& whole = requests[n].whole;
            EXPECT_EQ(requests[n].firstRead, whole) << "the request came in more than one piece";
            EXPECT_EQ(whole.rfind("POST /rpc HTTP/1.1\r\n", 0), 0u);
            EXPECT_NE(whole.find("\r\nHost: 127.0.0.1:"), std::string::npos);
            EXPECT_NE(whole.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
            EXPECT_EQ(whole.substr(whole.find("\r\n\r\n") + 4), RequestBody(static_cast<int>(n)));
        }
    }
}

// An API GET: its query goes out whole, with no body and no body's headers, and its kept
// connection carries the next.
TEST_F(HttpClientTest, AGetCarriesItsQueryAndNoBody)
{
    const std::string body = R"({"status":"1","message":"OK","result":"1"})";
    const ByteServer server([&](const Received&) { return Answer { WithLength(body) }; });
    QUrl url = server.Url();
    url.setPath(QStringLiteral("/api"));
    url.setQuery(QStringLiteral("module=stats&action=ethsupply&apikey=K%2B1"));
    std::vector<HttpReply> replies;
    for (int n = 0; n < 2; ++n) {
        std::optional<HttpReply> reply;
        client.Get(url, 30s, [&reply](const HttpReply& answer) { reply = answer; });
        ASSERT_TRUE(SpinUntil([&] { return reply.has_value(); }, 60s));
        replies.push_back(*reply);
    }
    for (const HttpReply& reply : replies) {
        EXPECT_EQ(reply.error, QNetworkReply::NoError) << reply.errorText.toStdString();
        EXPECT_EQ(reply.body.toStdString(), body);
    }
    EXPECT_EQ(server.Connections(), 1);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const Received& request : requests) {
        EXPECT_EQ(request.whole,
            "GET /api?module=stats&action=ethsupply&apikey=K%2B1 HTTP/1.1\r\nHost: 127.0.0.1:"
                + std::to_string(server.Url().port()) + "\r\nUser-Agent: Mozilla/5.0\r\n\r\n");
    }
}

TEST_F(HttpClientTest, AnswersAndFailuresReachTheRequest)
{
    struct Case {
        std::string name;
        Answer answer;
        int status;
        QNetworkReply::NetworkError error;
        std::string body;
    };
    const std::string nodeError = R"({"error":{"code":-32000,"message":"header not found"}})";
    const std::vector<Case> cases = {
        { "error status keeps its body",
            { "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(nodeError.size()) + "\r\n\r\n"
                + nodeError },
            500, QNetworkReply::InternalServerError, nodeError },
        { "unavailable", { "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n" }, 503,
            QNetworkReply::ServiceUnavailableError, "" },
        { "no content", { "HTTP/1.1 204 No Content\r\n\r\n" }, 204, QNetworkReply::NoError, "" },
        { "not HTTP", { "SSH-2.0-OpenSSH_9.6\r\n\r\n", true }, 0, QNetworkReply::ProtocolFailure, "" },
        { "a chunk size that is no number", { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true },
            0, QNetworkReply::ProtocolFailure, "" },
        { "cut short", { "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"result\"", true }, 0,
            QNetworkReply::RemoteHostClosedError, "" },
        // A fresh connection closed before answering: not sent again, since only a kept one
        // may have been closed as the request went out.
        { "closed at once", { "", false, true }, 0, QNetworkReply::RemoteHostClosedError, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteServer server([&c](const Received&) { return c.answer; });
        HttpClient fresh(nullptr);
        const HttpReply reply = PostAll(fresh, server.Url(), { RequestBody(0) }).front();
        if (c.status == 500) {
            EXPECT_TRUE(reply.errorText.endsWith("server replied: Internal Server Error"))
                << reply.errorText.toStdString();
        }
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.error, c.error) << reply.errorText.toStdString();
        EXPECT_EQ(reply.body.toStdString(), c.body);
        EXPECT_FALSE(reply.tooLarge);
        EXPECT_EQ(reply.errorText.isEmpty(), c.error == QNetworkReply::NoError);
        EXPECT_EQ(server.Requests().size(), 1u);
    }

    // Nobody listens.
    quint16 closedPort = 0;
    {
        const ByteServer gone([](const Received&) { return Answer {}; });
        closedPort = static_cast<quint16>(gone.Url().port());
    }
    const HttpReply refused
        = PostAll(client, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)), { RequestBody(0) }).front();
    EXPECT_EQ(refused.error, QNetworkReply::ConnectionRefusedError);
}

TEST_F(HttpClientTest, AKeptConnectionClosedAsTheRequestWentOutIsReplacedOnce)
{
    const std::string ok = WithLength(R"({"result":"0x1"})");
    struct Case {
        std::string name;
        // Whether the server closes instead of answering this request.
        std::function<bool(const Received&)> closes;
        QNetworkReply::NetworkError secondError;
        std::size_t requestsRead;
    };
    const std::vector<Case> cases = {
        { "the new connection answers", [](const Received& r) { return r.connection == 0 && r.onConnection == 1; },
            QNetworkReply::NoError, 3 },
        // Sent once more only: a server that closes the new connection too fails the request.
        { "the new connection closes too",
            [](const Received& r) { return r.connection == 0 ? r.onConnection == 1 : true; },
            QNetworkReply::RemoteHostClosedError, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteServer server(
            [&](const Received& r) { return c.closes(r) ? Answer { "", false, true } : Answer { ok }; });
        HttpClient fresh(nullptr);
        const auto replies = PostInTurn(fresh, server.Url(), 2);
        EXPECT_EQ(replies[0].error, QNetworkReply::NoError);
        EXPECT_EQ(replies[1].error, c.secondError) << replies[1].errorText.toStdString();
        EXPECT_EQ(server.Connections(), 2);
        EXPECT_EQ(server.Requests().size(), c.requestsRead);
    }

    // A connection opened ahead whose server closes it as the first request goes out: the same.
    const ByteServer aheadCloser([&](const Received& r) { return r.connection == 0 ? Answer { "", false, true } : Answer { ok }; });
    HttpClient ahead(nullptr);
    ahead.Open(aheadCloser.Url());
    ASSERT_TRUE(SpinUntil([&] { return aheadCloser.Connections() == 1; }, 10s));
    // The client's side of the connection is ready soon after the server's.
    kalvren::test::Spin(100ms);
    EXPECT_EQ(PostAll(ahead, aheadCloser.Url(), { RequestBody(0) }).front().error, QNetworkReply::NoError);
    EXPECT_EQ(aheadCloser.Connections(), 2);

    // Two kept connections went idle together and the server closed both; the closes are not
    // heard before a request goes out (a slow link delays them), here as the server closes each
    // on its next request. The request goes once more on a connection of its own, not on the
    // other idle one.
    const ByteServer bothCloser([&](const Received& r) {
        return r.connection < 2 && r.onConnection == 1 ? Answer { "", false, true } : Answer { ok };
    });
    HttpClient pair(nullptr);
    for (const HttpReply& reply : PostAll(pair, bothCloser.Url(), { RequestBody(0), RequestBody(1) }))
        EXPECT_EQ(reply.error, QNetworkReply::NoError);
    ASSERT_EQ(bothCloser.Connections(), 2);
    const HttpReply afterIdle = PostAll(pair, bothCloser.Url(), { RequestBody(2) }).front();
    EXPECT_EQ(afterIdle.error, QNetworkReply::NoError) << afterIdle.errorText.toStdString();
    EXPECT_EQ(bothCloser.Connections(), 3);

    // A kept connection the server closed while idle is not used again.
    int served = 0;
    const ByteServer idleCloser([&](const Received&) { return Answer { ok, ++served == 1 }; });
    const auto replies = PostInTurn(client, idleCloser.Url(), 2);
    EXPECT_EQ(replies[1].error, QNetworkReply::NoError);
    EXPECT_EQ(idleCloser.Requests().size(), 2u);
}

TEST_F(HttpClientTest, ARequestThatHearsNothingEndsAtItsTransferTimeout)
{
    const ByteServer server([](const Received&) { return Answer { "", false, false, true }; });
    const HttpReply reply = PostAll(client, server.Url(), { RequestBody(0) }, 200ms).front();
    EXPECT_EQ(reply.error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(reply.status, 0);
}

TEST_F(HttpClientTest, AnAnswerAbove16MebibytesIsRefusedInEveryFraming)
{
    const std::size_t cap = 16 * 1024 * 1024;
    const std::string big = std::string(cap + 1, '7');
    const std::string justBelow = std::string(cap, '7');
    struct Case {
        std::string name;
        std::string answer;
        bool tooLarge;
    };
    const std::vector<Case> cases = {
        // Refused on the announcement: no byte of the body is waited for.
        { "announced", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + 1) + "\r\n\r\n", true },
        { "chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n800000\r\n" + big.substr(0, 0x800000)
                + "\r\n800001\r\n" + big.substr(0, 0x800001) + "\r\n0\r\n\r\n",
            true },
        { "ended by close", "HTTP/1.1 200 OK\r\n\r\n" + big, true },
        { "at the cap", WithLength(justBelow), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteServer server([&c](const Received&) { return Answer { c.answer, true }; });
        HttpClient fresh(nullptr);
        const HttpReply reply = PostAll(fresh, server.Url(), { RequestBody(0) }, 60s).front();
        EXPECT_EQ(reply.tooLarge, c.tooLarge);
        if (c.tooLarge) {
            EXPECT_TRUE(reply.body.isEmpty());
            EXPECT_NE(reply.error, QNetworkReply::NoError);
        } else {
            EXPECT_EQ(reply.error, QNetworkReply::NoError);
            EXPECT_EQ(static_cast<std::size_t>(reply.body.size()), cap);
        }
    }
}

TEST_F(HttpClientTest, RequestsSentAtOnceShareAFewConnections)
{
    // The answers wait until as many requests are in as the client may have connections: a
    // client that sent them one after the other would hold them all back.
    const int parallel = HttpClient::kConnectionsPerServer;
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    const ByteServer server([&](const Received& r) {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        arrived.notify_all();
        // A net for a client that never opens that many; the counts below then fail.
        arrived.wait_for(lock, 20s, [&] { return waiting >= parallel; });
        return Answer { WithLength(R"({"id":)" + std::to_string(r.connection) + "}") };
    });
    std::vector<std::string> bodies;
    for (int n = 0; n < 3 * parallel; ++n)
        bodies.push_back(RequestBody(n));
    for (const HttpReply& reply : PostAll(client, server.Url(), bodies))
        EXPECT_EQ(reply.error, QNetworkReply::NoError);
    EXPECT_EQ(server.Connections(), parallel);
    EXPECT_EQ(server.Requests().size(), bodies.size());
}

TEST_F(HttpClientTest, HttpsSpeaksThroughACertificateTheCheckAccepts)
{
    const TestCertificate certificate(QStringLiteral("node-test"));
    std::mutex mutex;
    std::set<int> ports;
    // After what its handler uses, so that it stops before they are gone.
    HttpStandIn server(certificate);
    server.Server().Post("/rpc", [&](const httplib::Request& request, httplib::Response& response) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ports.insert(request.remote_port);
        }
        response.set_content(R"({"echo":)" + std::to_string(request.body.size()) + "}", "application/json");
    });
    server.Start();
    const QUrl url(QString::fromStdString(server.Url() + "/rpc"));

    for (const bool accepted : { true, false }) {
        SCOPED_TRACE(accepted ? "accepted" : "refused");
        std::vector<QList<QSslError>> complaints;
        HttpClient tls([&](const QUrl& host, const QList<QSslError>& errors) {
            EXPECT_EQ(host.port(), url.port());
            complaints.push_back(errors);
            return accepted;
        });
        const auto replies = PostInTurn(tls, url, 3);
        ASSERT_FALSE(complaints.empty());
        EXPECT_EQ(complaints.front().size(), 2) << "a self-signed certificate of another name";
        for (const HttpReply& reply : replies) {
            if (accepted) {
                EXPECT_EQ(reply.error, QNetworkReply::NoError) << reply.errorText.toStdString();
                EXPECT_EQ(reply.body.toStdString(), R"({"echo":)" + std::to_string(RequestBody(0).size()) + "}");
            } else {
                EXPECT_EQ(reply.error, QNetworkReply::SslHandshakeFailedError);
                EXPECT_TRUE(reply.body.isEmpty());
            }
        }
        if (accepted) {
            const std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(ports.size(), 1u) << "the three requests took one kept connection";
        }
    }
}

} // namespace http_client_test
