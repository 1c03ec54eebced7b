#pragma once

#include "network/ReplySizeCap.h"

#include <QByteArray>
#include <QtGlobal>

namespace kalvren::core {

// Reads one HTTP/1.1 response from the bytes of a connection as they arrive: the status line,
// the headers, and a body framed by Content-Length, by chunked transfer encoding or by the end
// of the connection. Interim 1xx answers are skipped. A body above `maxBodyBytes` is refused as
// soon as it is announced or received, before it is kept whole. Not thread-safe; one per
// response.
class HttpResponseReader {
public:
    enum class State {
        Reading,
        Done,
        TooLarge,
        Malformed,
    };

    explicit HttpResponseReader(qint64 maxBodyBytes = kMaxReplyBytes);

    // Takes the bytes that arrived next; the state after them. Once not Reading, further bytes
    // change nothing (bytes after the end of the response make the connection not reusable).
    State Read(const QByteArray& bytes);
    // The connection ended: a body that runs to the end is complete; any other response not
    // read whole is Malformed.
    State End();

    State GetState() const { return m_state; }
    // Whether any byte of the response came.
    bool Started() const { return m_started; }
    // Of a response read whole.
    int Status() const { return m_status; }
    // The status line's text after the code, such as "Internal Server Error".
    const QByteArray& Reason() const { return m_reason; }
    const QByteArray& Body() const { return m_body; }
    // Whether the connection may carry another request after this response.
    bool KeepAlive() const { return m_keepAlive; }

private:
    enum class Part {
        Head,
        LengthBody,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailers,
        BodyToEnd,
    };

    void Advance();
    bool ReadHead();
    bool ReadChunkSize();
    bool ReadTrailers();
    // Moves up to `count` buffered bytes into the body; false when the body grew beyond the cap.
    bool TakeBody(qint64 count);
    // The next line of the buffer without its CRLF, taken out of the buffer; false while it is
    // not complete.
    bool TakeLine(QByteArray& line);
    void Finish();
    void Fail(State state);

    const qint64 m_maxBodyBytes;
    State m_state = State::Reading;
    Part m_part = Part::Head;
    QByteArray m_buffer;
    bool m_started = false;
    int m_status = 0;
    QByteArray m_reason;
    QByteArray m_body;
    bool m_keepAlive = true;
    // Bytes still to come of a Content-Length body or of the current chunk.
    qint64 m_remaining = 0;
};

} // namespace kalvren::core
