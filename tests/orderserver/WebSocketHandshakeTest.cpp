/*
 * Checks the server's side of the WebSocket opening handshake on byte strings alone, without a
 * socket. Request and QtHeadersWith build a request head, mostly the Qt client's headers with one
 * of them changed, and the tests hand it to RequestHeadEnd and ParseUpgradeRequest. The first
 * gives the offset just past the head, or -1 while it is incomplete. The second gives an
 * UpgradeRequest or an error text, and refuses a head with bytes after its end, so a receive
 * buffer has to be cut at that offset before parsing.
 */
#include "orderserver/WebSocketHandshake.h"

#include <gtest/gtest.h>

#include <vector>

namespace web_socket_handshake_test {

using namespace kalvren::orderservice::websocket;

// The 24 base64 characters end in two padding signs, so they stand for 16 bytes, the length a key
// must have. The definition has to stay above kQtHeaders, whose initialiser reads it: globals of
// one file are initialised in order of definition.
const QByteArray kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// Doubles as a marker: the refusal test searches each error text for it, so it must be a string
// that no error message would contain by chance.
const QByteArray kOrigin = "s3cret-origin-7f1c";

// A request head of the request line and the header lines.
QByteArray Request(const QByteArray& requestLine, const std::vector<QByteArray>& lines)
{
    QByteArray head = requestLine + "\r\n";
    for (const QByteArray& line : lines)
        head += line + "\r\n";
    // The extra line end forms the empty line that closes a head; even a request without headers
    // gets one.
    return head + "\r\n";
}

// An opening handshake's headers as Qt's client writes them.
const std::vector<QByteArray> kQtHeaders {
    "Host: 127.0.0.1:8443",
    "Upgrade: websocket",
    "Connection: Upgrade",
    "Sec-WebSocket-Key: " + kKey,
    "Origin: " + kOrigin,
    "Sec-WebSocket-Version: 13",
    "User-Agent: QtWebSockets/5.15",
    "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits",
};

// The Qt client's headers with `name`'s line replaced by `lines` (left out when they are empty),
// and `extra` appended.
std::vector<QByteArray> QtHeadersWith(
    const QByteArray& name, const std::vector<QByteArray>& lines, const std::vector<QByteArray>& extra = {})
{
    std::vector<QByteArray> headers;
    for (const QByteArray& line : kQtHeaders) {
        // The colon makes the whole name match, not just a prefix. The comparison is
        // case-sensitive, and a name that kQtHeaders lacks drops `lines` without notice, so a new
        // case must spell it as it stands there.
        if (line.startsWith(name + ":"))
            headers.insert(headers.end(), lines.begin(), lines.end());
        else
            headers.push_back(line);
    }
    // Appending leaves the original lines alone, which is how a case gets a second Upgrade line
    // besides the first.
    headers.insert(headers.end(), extra.begin(), extra.end());
    return headers;
}

TEST(WebSocketHandshakeTest, AcceptsTheQtClientsRequestAndItsLegalVariants)
{
    struct Case {
        const char* what;
        QByteArray head;
        QString origin;
    };
    const std::vector<Case> cases {
        { "as Qt sends it", Request("GET /orders HTTP/1.1", kQtHeaders), kOrigin },
        { "without an Origin", Request("GET / HTTP/1.1", QtHeadersWith("Origin", {})), "" },
        { "names in any case, values padded",
            Request("GET /orders?x=1 HTTP/1.1",
                { "HOST:127.0.0.1", "upgrade: \t WebSocket ", "CONNECTION:upgrade", "sec-websocket-key:   " + kKey,
                    "ORIGIN: " + kOrigin + "  ", "sec-websocket-version: 13" }),
            kOrigin },
        { "Connection and Upgrade as lists",
            Request("GET / HTTP/1.1",
                QtHeadersWith("Connection", { "Connection: keep-alive, Upgrade" }, { "Upgrade: h2c, websocket" })),
            kOrigin },
        { "Connection repeated",
            Request("GET / HTTP/1.1", QtHeadersWith("Connection", { "Connection: keep-alive", "Connection: Upgrade" })),
            kOrigin },
        { "a later HTTP/1 minor version", Request("GET / HTTP/1.2", kQtHeaders), kOrigin },
        { "an Origin that is not ASCII", Request("GET / HTTP/1.1", QtHeadersWith("Origin", { "Origin: h\xC3\xA9" })),
            QStringLiteral("h\u00e9") },
        { "an empty header value and other headers",
            Request("GET / HTTP/1.1", QtHeadersWith("Host", { "Host:" }, { "X-Empty:", "Cookie: a=b" })), kOrigin },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RequestHeadEnd(c.head), c.head.size());
        const auto parsed = ParseUpgradeRequest(c.head);
        // The error text is read only when the assertion fails, that is, when the variant does not
        // hold an UpgradeRequest; reading it after a success would throw. A failure here also ends
        // the test, so later cases do not run.
        ASSERT_TRUE(std::holds_alternative<UpgradeRequest>(parsed)) << std::get<QString>(parsed).toStdString();
        EXPECT_EQ(std::get<UpgradeRequest>(parsed).key, kKey);
        // QString's comparison treats null and empty alike, so a missing Origin may be reported as
        // either.
        EXPECT_EQ(std::get<UpgradeRequest>(parsed).origin, c.origin);
    }
}

TEST(WebSocketHandshakeTest, RefusesEachBrokenRequestWithoutEchoingTheOrigin)
{
    const QByteArray normal = Request("GET / HTTP/1.1", kQtHeaders);
    struct Case {
        const char* what;
        QByteArray head;
    };
    // The cases start from a valid request and break one rule each, so a refusal points at that
    // rule. Length of the key's text is not enough to judge it: 17 bytes encode to 24 characters
    // just as 16 do, with one padding sign instead of two. In the key ending in "ZR==", R differs
    // from the valid Q only in the lowest of the four bits that belong to no byte, so a lenient
    // decoder would still return the same 16 bytes.
    const std::vector<Case> cases {
        { "POST", Request("POST / HTTP/1.1", kQtHeaders) },
        { "lower-case get", Request("get / HTTP/1.1", kQtHeaders) },
        { "HTTP/1.0", Request("GET / HTTP/1.0", kQtHeaders) },
        { "HTTP/2.0", Request("GET / HTTP/2.0", kQtHeaders) },
        { "a version that is not a number", Request("GET / HTTP/1.x", kQtHeaders) },
        { "no target", Request("GET  HTTP/1.1", kQtHeaders) },
        { "a request line with a fourth part", Request("GET / x HTTP/1.1", kQtHeaders) },
        { "no Host", Request("GET / HTTP/1.1", QtHeadersWith("Host", {})) },
        { "Host repeated", Request("GET / HTTP/1.1", QtHeadersWith("Host", { "Host: a", "Host: b" })) },
        { "no Upgrade", Request("GET / HTTP/1.1", QtHeadersWith("Upgrade", {})) },
        { "Upgrade to another protocol", Request("GET / HTTP/1.1", QtHeadersWith("Upgrade", { "Upgrade: h2c" })) },
        { "Upgrade naming websocket only inside a token",
            Request("GET / HTTP/1.1", QtHeadersWith("Upgrade", { "Upgrade: websockets" })) },
        { "no Connection", Request("GET / HTTP/1.1", QtHeadersWith("Connection", {})) },
        { "Connection without Upgrade",
            Request("GET / HTTP/1.1", QtHeadersWith("Connection", { "Connection: keep-alive" })) },
        { "no version", Request("GET / HTTP/1.1", QtHeadersWith("Sec-WebSocket-Version", {})) },
        { "version 8",
            Request("GET / HTTP/1.1", QtHeadersWith("Sec-WebSocket-Version", { "Sec-WebSocket-Version: 8" })) },
        { "version repeated",
            Request("GET / HTTP/1.1",
                QtHeadersWith("Sec-WebSocket-Version", { "Sec-WebSocket-Version: 13", "Sec-WebSocket-Version: 13" })) },
        { "no key", Request("GET / HTTP/1.1", QtHeadersWith("Sec-WebSocket-Key", {})) },
        { "a key of 15 bytes",
            Request("GET / HTTP/1.1",
                QtHeadersWith("Sec-WebSocket-Key", { "Sec-WebSocket-Key: " + QByteArray(15, 'k').toBase64() })) },
        { "a key of 17 bytes",
            Request("GET / HTTP/1.1",
                QtHeadersWith("Sec-WebSocket-Key", { "Sec-WebSocket-Key: " + QByteArray(17, 'k').toBase64() })) },
        { "a key with bits past its 16 bytes",
            Request("GET / HTTP/1.1",
                QtHeadersWith("Sec-WebSocket-Key", { "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZR==" })) },
        { "a key without padding",
            Request("GET / HTTP/1.1",
                QtHeadersWith("Sec-WebSocket-Key", { "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ" })) },
        { "a key that is not base64",
            Request("GET / HTTP/1.1",
                QtHeadersWith("Sec-WebSocket-Key", { "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25j*Q==" })) },
        { "key repeated",
            Request("GET / HTTP/1.1",
                QtHeadersWith("Sec-WebSocket-Key", { "Sec-WebSocket-Key: " + kKey, "Sec-WebSocket-Key: " + kKey })) },
        { "Origin repeated",
            Request("GET / HTTP/1.1", QtHeadersWith("Origin", { "Origin: " + kOrigin, "Origin: " + kOrigin })) },
        { "a header line without a colon",
            Request("GET / HTTP/1.1", QtHeadersWith("User-Agent", { "User-Agent " + kOrigin })) },
        { "white space before the colon",
            Request("GET / HTTP/1.1", QtHeadersWith("Origin", { "Origin : " + kOrigin })) },
        { "a folded header line",
            Request("GET / HTTP/1.1", QtHeadersWith("User-Agent", { "User-Agent: Qt", " " + kOrigin })) },
        { "a control character in a value",
            Request("GET / HTTP/1.1", QtHeadersWith("Origin", { "Origin: " + kOrigin + '\x01' })) },
        { "a line ended by LF alone",
            QByteArray(normal).replace("Host: 127.0.0.1:8443\r\n", "Host: 127.0.0.1:8443\n") },
        { "a bare CR inside a line", QByteArray(normal).replace("Origin: ", "Origin: \r") },
        { "a head with bytes after its end", normal + "x" },
        { "a head without its empty line", normal.chopped(2) },
        { "a head longer than allowed",
            Request("GET / HTTP/1.1",
                QtHeadersWith("User-Agent", { "User-Agent: " + QByteArray(kMaxRequestHeadBytes, 'u') })) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = ParseUpgradeRequest(c.head);
        ASSERT_TRUE(std::holds_alternative<QString>(parsed));
        const QString error = std::get<QString>(parsed);
        // An empty error would pass the next check without proving anything.
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(error.contains(QString::fromUtf8(kOrigin))) << error.toStdString();
    }
}

TEST(WebSocketHandshakeTest, TheHeadEndsAfterTheFirstEmptyLine)
{
    const QByteArray head = Request("GET / HTTP/1.1", kQtHeaders);
    struct Case {
        QByteArray buffer;
        int end;
    };
    // Cut by one byte, the head ends in CR LF CR, and cut by two, in a single line end; neither
    // completes the empty line. The last buffer holds a second whole head, so a search from the
    // back would give the wrong end.
    const std::vector<Case> cases {
        { "", -1 },
        { head.left(head.size() - 1), -1 },
        { head.left(head.size() - 2), -1 },
        { head, head.size() },
        // A client may send its first frame right behind its head.
        { head + "\x81\x85" + head, head.size() },
    };
    // The buffer sizes all differ, so the printed size tells which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(RequestHeadEnd(c.buffer), c.end) << c.buffer.size();
}

TEST(WebSocketHandshakeTest, AnswersAreWholeResponseHeads)
{
    // The accept value of the example key is the one every client checks against.
    EXPECT_EQ(UpgradeAnswer(kKey),
        "HTTP/1.1 101 Switching Protocols\r\n"
        "Upgrade: websocket\r\n"
        "Connection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    const QByteArray refusal = RefusalAnswer();
    EXPECT_TRUE(refusal.startsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_TRUE(refusal.contains("\r\nConnection: close\r\n"));
    EXPECT_TRUE(refusal.contains("\r\nContent-Length: 0\r\n"));
    // RequestHeadEnd serves for a response too, since that head also ends at its first empty line.
    // An end equal to the size shows that the head is complete and that no body follows, in
    // agreement with the zero Content-Length.
    EXPECT_EQ(RequestHeadEnd(refusal), refusal.size());
}

} // namespace web_socket_handshake_test
