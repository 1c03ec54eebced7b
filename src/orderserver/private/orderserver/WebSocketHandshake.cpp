#include "orderserver/WebSocketHandshake.h"

#include <QCryptographicHash>
#include <QList>

#include <algorithm>
#include <array>
#include <optional>

namespace kalvren::orderservice::websocket {

namespace {

const QByteArray kHeadEnd = QByteArrayLiteral("\r\n\r\n");
// Appended to the client's key before hashing it into the accept value.
const QByteArray kAcceptGuid = QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
constexpr int kKeyBytes = 16;

bool IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayLiteral("!#$%&'*+-.^_`|~").contains(c);
}

// Visible characters, space, tab and bytes from 0x80 up; no other control characters.
bool IsFieldValueChar(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

bool ListsToken(const QByteArray& list, const char* token)
{
    const QList<QByteArray> items = list.split(',');
    for (const QByteArray& item : items)
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool IsRequestLine(const QByteArray& line)
{
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts[0] != "GET" || parts[1].isEmpty())
        return false;
    for (const char c : parts[1])
        if (c <= ' ' || c == 0x7F)
            return false;
    const QByteArray& version = parts[2];
    const QByteArray versionPrefix = QByteArrayLiteral("HTTP/1.");
    if (!version.startsWith(versionPrefix) || version.size() == versionPrefix.size())
        return false;
    int minor = 0;
    for (int i = versionPrefix.size(); i < version.size(); ++i) {
        if (version[i] < '0' || version[i] > '9')
            return false;
        minor = std::min(minor * 10 + (version[i] - '0'), 1000);
    }
    return minor >= 1;
}

bool IsCanonicalKey(const QByteArray& key)
{
    const auto decoded = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == kKeyBytes && decoded.decoded.toBase64() == key;
}

// The headers the handshake reads; the others are ignored.
struct Header {
    const char* name;
    // A list header may repeat, its values joining into one list; any other may appear once.
    bool list;
    std::optional<QByteArray> value;
};
enum HeaderIndex { kHost, kUpgrade, kConnection, kVersion, kKey, kOrigin };
using Headers = std::array<Header, 6>;

// Reads one "name: value" line into `headers`; the reason when the line is refused.
std::optional<QString> ReadHeaderLine(const QByteArray& line, Headers& headers)
{
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return QStringLiteral("a header line without a name and colon");
    const QByteArray name = line.left(colon);
    for (const char c : name)
        if (!IsTokenChar(c))
            return QStringLiteral("a header name that is not a token");
    const QByteArray value = line.mid(colon + 1);
    for (const char c : value)
        if (!IsFieldValueChar(c))
            return QStringLiteral("a control character in a header value");
    for (Header& header : headers) {
        if (name.compare(header.name, Qt::CaseInsensitive) != 0)
            continue;
        if (!header.value)
            header.value = value.trimmed();
        else if (header.list)
            *header.value += ',' + value.trimmed();
        else
            return QStringLiteral("the header %1 repeated").arg(QLatin1String(header.name));
        break;
    }
    return std::nullopt;
}

} // namespace

int RequestHeadEnd(const QByteArray& buffer)
{
    const int at = buffer.indexOf(kHeadEnd);
    return at < 0 ? -1 : at + kHeadEnd.size();
}

std::variant<UpgradeRequest, QString> ParseUpgradeRequest(const QByteArray& head)
{
    if (head.size() > kMaxRequestHeadBytes)
        return QStringLiteral("a request head longer than %1 bytes").arg(kMaxRequestHeadBytes);
    if (RequestHeadEnd(head) != head.size())
        return QStringLiteral("not one request head ended by an empty line");
    const QList<QByteArray> lines = head.left(head.size() - kHeadEnd.size()).split('\n');
    // Every line but the last still ends in its CR, and none may hold another.
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const bool ended = i + 1 == lines.size() || line.endsWith('\r');
        if (!ended || line.count('\r') != (i + 1 == lines.size() ? 0 : 1))
            return QStringLiteral("a line break that is not CR LF");
    }
    const auto lineAt = [&lines](int i) { return i + 1 == lines.size() ? lines[i] : lines[i].chopped(1); };

    if (!IsRequestLine(lineAt(0)))
        return QStringLiteral("not a \"GET <target> HTTP/1.1\" request line");
    Headers headers { { { "Host", false, {} }, { "Upgrade", true, {} }, { "Connection", true, {} },
        { "Sec-WebSocket-Version", false, {} }, { "Sec-WebSocket-Key", false, {} }, { "Origin", false, {} } } };
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lineAt(i);
        if (line.startsWith(' ') || line.startsWith('\t'))
            return QStringLiteral("a folded header line");
        if (const auto refused = ReadHeaderLine(line, headers))
            return *refused;
    }

    if (!headers[kHost].value)
        return QStringLiteral("no Host header");
    if (!headers[kUpgrade].value || !ListsToken(*headers[kUpgrade].value, "websocket"))
        return QStringLiteral("Upgrade does not name websocket");
    if (!headers[kConnection].value || !ListsToken(*headers[kConnection].value, "Upgrade"))
        return QStringLiteral("Connection does not name Upgrade");
    if (headers[kVersion].value != QByteArrayLiteral("13"))
        return QStringLiteral("Sec-WebSocket-Version is not 13");
    if (!headers[kKey].value || !IsCanonicalKey(*headers[kKey].value))
        return QStringLiteral("Sec-WebSocket-Key is not the base64 of 16 bytes");
    return UpgradeRequest { *headers[kKey].value, QString::fromUtf8(headers[kOrigin].value.value_or(QByteArray())) };
}

QByteArray UpgradeAnswer(const QByteArray& key)
{
    const QByteArray accept = QCryptographicHash::hash(key + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
    return QByteArrayLiteral("HTTP/1.1 101 Switching Protocols\r\n"
                             "Upgrade: websocket\r\n"
                             "Connection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: ")
        + accept + kHeadEnd;
}

QByteArray RefusalAnswer()
{
    return QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\n"
                             "Connection: close\r\n"
                             "Content-Length: 0\r\n\r\n");
}

} // namespace kalvren::orderservice::websocket
