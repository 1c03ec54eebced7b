#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <vector>

// WebSocket frames on the server's side of a connection (RFC 6455): the frames the server
// sends, and a reader of the frames a client sends. No sockets here; no extensions.
namespace kalvren::orderservice::websocket {

enum class Opcode : std::uint8_t { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

// Close codes used.
constexpr quint16 kCloseNormal = 1000, kCloseGoingAway = 1001, kCloseProtocolError = 1002, kCloseNoStatus = 1005,
                  kCloseInvalidPayload = 1007, kClosePolicyViolated = 1008, kCloseTooBig = 1009;

// The most a control frame carries.
constexpr int kMaxControlPayloadBytes = 125;

// One unmasked, final server frame carrying `payload` (any length; 7/16/64-bit length forms).
QByteArray EncodeFrame(Opcode opcode, const QByteArray& payload);

// A close frame: the code, then the reason as UTF-8, cut (on a character boundary) so the
// payload stays within 125 bytes. kCloseNoStatus, which a frame never carries, gives a close
// frame with an empty payload.
QByteArray EncodeClose(quint16 code, const QString& reason);

// What the client's stream carried: a whole message (fragments joined) or a control frame.
struct Message {
    enum class Kind { Text, Binary, Ping, Pong, Close } kind;
    QByteArray payload; // Text: valid UTF-8; Close: the reason only (UTF-8)
    quint16 closeCode = kCloseNoStatus; // Close only; kCloseNoStatus when the frame had no code
};

// Why the stream was given up: the close code to send, and a line for the log.
struct Violation {
    quint16 closeCode;
    QString reason;
};

// Reads the frames a client sends. Client frames must be masked; reserved bits must be clear;
// opcodes other than the six above, control frames longer than 125 bytes or fragmented, a
// continuation with no message begun, and a new data frame inside a fragmented message are
// protocol errors (1002), as is a 64-bit length with its top bit set; a frame or a message
// longer than its limit is refused as soon as its header is read, before its payload is
// buffered (1009); a text message that is not valid UTF-8 (checked on the whole message: a
// character may span fragments) is 1007; a close frame with a 1-byte payload, a code other than
// 1000-1003, 1007-1011 and 3000-4999, or a reason that is not UTF-8 is 1002. Control frames may
// arrive between the fragments of a message.
//
// A close frame ends the stream: the bytes after it are not read.
class FrameReader {
public:
    // The limits on one frame's payload and on one message's joined payloads; limits above
    // kMaxBufferedBytes are taken as kMaxBufferedBytes.
    FrameReader(qint64 maxFrameBytes, qint64 maxMessageBytes);

    static constexpr qint64 kMaxBufferedBytes = qint64(1) << 30;

    // Takes the next bytes of the stream and appends every message they complete to `out`, in
    // order. Returns the violation that ends the stream, if any; after one, Feed does nothing
    // more and keeps returning it. Holds no more than one incomplete frame header/payload and
    // one incomplete message; buffers are released when empty, so an idle reader holds no heap
    // memory. Payloads are unmasked in place in the buffer they are received into.
    std::optional<Violation> Feed(const char* data, qsizetype size, std::vector<Message>& out);

private:
    // Two header bytes, up to 8 of extended length, 4 of mask.
    static constexpr int kMaxHeaderBytes = 14;
    enum class PayloadTarget { Message, Control };

    // The bytes the current header needs in all: 2 until its length form is known.
    int HeaderBytesNeeded() const;
    // Each of these ends the stream with Fail when the frame breaks a rule.
    void CheckFirstHeaderBytes();
    void StartPayload(std::vector<Message>& out);
    void FinishFrame(std::vector<Message>& out);
    void FinishClose(std::vector<Message>& out);
    void Fail(quint16 closeCode, const QString& reason);

    qint64 m_maxFrameBytes;
    qint64 m_maxMessageBytes;

    // The current frame: its header bytes, then, once they are complete, its payload's.
    unsigned char m_header[kMaxHeaderBytes] {};
    int m_headerBytes = 0;
    bool m_inPayload = false;
    bool m_final = false;
    Opcode m_opcode = Opcode::Continuation;
    unsigned char m_mask[4] {};
    qint64 m_payloadBytes = 0;
    qint64 m_payloadReceived = 0;
    PayloadTarget m_payloadTarget = PayloadTarget::Message;
    // A control frame's payload; it may arrive inside a fragmented message.
    QByteArray m_control;

    // The data message begun, and its payloads so far.
    bool m_inMessage = false;
    Message::Kind m_messageKind = Message::Kind::Binary;
    QByteArray m_message;

    bool m_closed = false;
    std::optional<Violation> m_violation;
};

} // namespace kalvren::orderservice::websocket
