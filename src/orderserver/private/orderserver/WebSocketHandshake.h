#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

// The server's side of a client's WebSocket opening handshake (RFC 6455, HTTP/1.1 upgrade): the
// request read from the bytes received, and the answers written back. No sockets here.
namespace kalvren::orderservice::websocket {

// A client's opening handshake, as far as the server needs it.
struct UpgradeRequest {
    QByteArray key; // Sec-WebSocket-Key, as sent (base64 of 16 bytes)
    QString origin; // Origin header value, empty when absent
};

// The longest request head the server reads; a client that sends more without ending its head
// is refused.
constexpr int kMaxRequestHeadBytes = 8192;

// Where the request head ends in `buffer` (the index just after the first "\r\n\r\n"), or -1
// while it is incomplete.
int RequestHeadEnd(const QByteArray& buffer);

// The request head (request line + headers + blank line, every line ended by "\r\n"). Refused
// unless: at most kMaxRequestHeadBytes long; "GET <target> HTTP/1.x" with x >= 1; Host present;
// Upgrade lists the token "websocket" and Connection the token "Upgrade" (comma-separated
// lists, case-insensitive); Sec-WebSocket-Version is 13; Sec-WebSocket-Key is the canonical
// base64 of exactly 16 bytes. Header names are case-insensitive and values trimmed. Upgrade and
// Connection may repeat (their lists join); Host, Origin, Sec-WebSocket-Key and
// Sec-WebSocket-Version may not. Malformed lines (no colon, white space before it, folded
// lines, control characters, a bare CR or LF) are refused as well.
// The error text says what was wrong, for a log line; it never echoes a value the client sent
// (the Origin is a secret).
std::variant<UpgradeRequest, QString> ParseUpgradeRequest(const QByteArray& head);

// "HTTP/1.1 101 Switching Protocols" with Upgrade, Connection and Sec-WebSocket-Accept
// (base64(SHA-1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"))). No subprotocol and no
// extensions: the client's offers, permessage-deflate among them, are declined by not
// answering them.
QByteArray UpgradeAnswer(const QByteArray& key);

// "HTTP/1.1 400 Bad Request", "Connection: close", "Content-Length: 0".
QByteArray RefusalAnswer();

} // namespace kalvren::orderservice::websocket
