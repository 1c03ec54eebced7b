/*
 * Parses one HTTP response from bytes that arrive in pieces of any size. Read appends them to a
 * buffer and Advance moves through the parts: the head, then a body by length, by chunks or up to
 * the close. A part that lacks bytes waits for the next Read. Once the state leaves Reading it
 * stays as it is, so a new response needs a new reader; the connection may be used again only if
 * KeepAlive still holds.
 */
#include "network/HttpResponseReader.h"

#include <QList>

namespace kalvren::core {
namespace {

// A head or a chunk line longer than this is no answer of a sane server.
constexpr int kMaxLineBytes = 64 * 1024;

// Compares whole list items without regard to case: "Keep-Alive, Upgrade" has keep-alive, while
// "closed" doesn't count as close.
bool HasToken(const QByteArray& value, const char* token)
{
    for (const QByteArray& part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

HttpResponseReader::HttpResponseReader(qint64 maxBodyBytes)
    : m_maxBodyBytes(maxBodyBytes)
{
}

HttpResponseReader::State HttpResponseReader::Read(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return m_state;
    // HttpClient asks for this to tell a request that got no answer from one whose answer was cut
    // off.
    m_started = true;
    if (m_state != State::Reading) {
        m_keepAlive = false;
        return m_state;
    }
    m_buffer.append(bytes);
    Advance();
    return m_state;
}

// Called when the connection closes. The close is a valid end just for a body without a stated
// length; in any other part the response is incomplete.
HttpResponseReader::State HttpResponseReader::End()
{
    if (m_state != State::Reading)
        return m_state;
    if (m_part == Part::BodyToEnd)
        Finish();
    else
        Fail(State::Malformed);
    return m_state;
}

void HttpResponseReader::Advance()
{
    // False means that the current part needs more bytes or that the response has ended.
    bool progress = true;
    while (progress && m_state == State::Reading) {
        switch (m_part) {
        case Part::Head:
            progress = ReadHead();
            break;
        // With 10 bytes remaining and 4 in the buffer, all 4 are taken and 6 remain for later
        // reads.
        case Part::LengthBody:
            if (!TakeBody(m_remaining))
                return;
            if (m_remaining == 0)
                Finish();
            progress = false;
            break;
        case Part::ChunkSize:
            progress = ReadChunkSize();
            break;
        case Part::ChunkData:
            if (!TakeBody(m_remaining))
                return;
            progress = m_remaining == 0;
            if (progress)
                m_part = Part::ChunkEnd;
            break;
        // The line break after a chunk isn't part of its size, so it is checked and removed
        // separately.
        case Part::ChunkEnd:
            progress = m_buffer.size() >= 2;
            if (progress && !m_buffer.startsWith("\r\n")) {
                Fail(State::Malformed);
            } else if (progress) {
                m_buffer.remove(0, 2);
                m_part = Part::ChunkSize;
            }
            break;
        case Part::Trailers:
            progress = ReadTrailers();
            break;
        case Part::BodyToEnd:
            TakeBody(m_buffer.size());
            progress = false;
            break;
        }
    }
}

bool HttpResponseReader::ReadHead()
{
    const int end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buffer.size() > kMaxLineBytes)
            Fail(State::Malformed);
        return false;
    }
    // Splitting at the line feed leaves a carriage return on the lines, which the trimming below
    // removes.
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    m_buffer.remove(0, end + 4);

    // "HTTP/1.1 200 OK"
    const QByteArray firstLine = lines.front().trimmed();
    const QList<QByteArray> statusLine = firstLine.split(' ');
    bool isNumber = false;
    const int status = statusLine.size() >= 2 ? statusLine[1].toInt(&isNumber) : 0;
    if (!statusLine.front().startsWith("HTTP/1.") || !isNumber || status < 100 || status > 999) {
        Fail(State::Malformed);
        return false;
    }
    // An interim answer; the response itself follows.
    if (status < 200 && status != 101)
        return true;
    m_status = status;
    // For "HTTP/1.1 404 Not Found" this skips 8 + 3 + 2 characters and leaves "Not Found"; without
    // a reason it is empty.
    m_reason = firstLine.mid(statusLine[0].size() + statusLine[1].size() + 2);
    // HTTP/1.1 keeps connections open by default and 1.0 doesn't; a Connection header below can
    // change either.
    m_keepAlive = statusLine.front() != "HTTP/1.0";

    // -1 stands for no length given, since 0 is a valid length.
    qint64 length = -1;
    bool chunked = false;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            length = value.toLongLong(&ok);
            if (!ok || length < 0) {
                Fail(State::Malformed);
                return false;
            }
        } else if (name == "transfer-encoding") {
            chunked = HasToken(value, "chunked");
        } else if (name == "connection") {
            if (HasToken(value, "close"))
                m_keepAlive = false;
            else if (HasToken(value, "keep-alive"))
                m_keepAlive = true;
        }
    }

    // These statuses have no body, whatever the headers say. Otherwise chunked wins over a length.
    if (status == 204 || status == 304) {
        Finish();
    } else if (chunked) {
        m_part = Part::ChunkSize;
    } else if (length >= 0) {
        // A stated length over the limit fails at once, before any of the body is stored.
        if (length > m_maxBodyBytes) {
            Fail(State::TooLarge);
            return false;
        }
        m_remaining = length;
        m_part = Part::LengthBody;
        if (length == 0)
            Finish();
    } else {
        // The close is the only mark of this body's end, so the connection can't be used again.
        m_keepAlive = false;
        m_part = Part::BodyToEnd;
    }
    return true;
}

bool HttpResponseReader::ReadChunkSize()
{
    QByteArray line;
    if (!TakeLine(line))
        return false;
    // "1a3f;name=value": the extensions mean nothing here.
    const int extensions = line.indexOf(';');
    const QByteArray digits = (extensions < 0 ? line : line.left(extensions)).trimmed();
    bool ok = false;
    const qint64 size = digits.toLongLong(&ok, 16);
    // Sizes are hexadecimal: "1a3f" is 6719. At most 15 digits keeps the size below 2^60, so the
    // sum below can't overflow.
    if (!ok || size < 0 || digits.size() > 15) {
        Fail(State::Malformed);
        return false;
    }
    if (m_body.size() + size > m_maxBodyBytes) {
        Fail(State::TooLarge);
        return false;
    }
    m_remaining = size;
    m_part = size == 0 ? Part::Trailers : Part::ChunkData;
    return true;
}

// Trailer lines are read and discarded; the blank line after them completes the response.
bool HttpResponseReader::ReadTrailers()
{
    QByteArray line;
    while (TakeLine(line)) {
        if (line.isEmpty()) {
            Finish();
            return false;
        }
    }
    return false;
}

// Moves up to count bytes from the buffer to the body, or fails and returns false if the body
// would pass the limit.
bool HttpResponseReader::TakeBody(qint64 count)
{
    const qint64 taken = qMin<qint64>(count, m_buffer.size());
    if (m_body.size() + taken > m_maxBodyBytes) {
        Fail(State::TooLarge);
        return false;
    }
    m_body.append(m_buffer.constData(), static_cast<int>(taken));
    m_buffer.remove(0, static_cast<int>(taken));
    if (m_part != Part::BodyToEnd)
        m_remaining -= taken;
    return true;
}

// An unfinished line stays in the buffer for the next read, up to kMaxLineBytes.
bool HttpResponseReader::TakeLine(QByteArray& line)
{
    const int end = m_buffer.indexOf("\r\n");
    if (end < 0) {
        if (m_buffer.size() > kMaxLineBytes)
            Fail(State::Malformed);
        return false;
    }
    line = m_buffer.left(end);
    m_buffer.remove(0, end + 2);
    return true;
}

void HttpResponseReader::Finish()
{
    m_state = State::Done;
    // Bytes beyond the response: the connection no longer reads as one answer per request.
    if (!m_buffer.isEmpty())
        m_keepAlive = false;
    m_buffer.clear();
}

void HttpResponseReader::Fail(State state)
{
    m_state = state;
    m_keepAlive = false;
    m_buffer.clear();
    // A failed response leaves no partial body behind.
    m_body.clear();
}

} // namespace kalvren::core
