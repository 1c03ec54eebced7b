#include "orderserver/WebSocketFrames.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <utility>

namespace kalvren::orderservice::websocket {

namespace {

constexpr unsigned char kFinalBit = 0x80;
constexpr unsigned char kReservedBits = 0x70;
constexpr unsigned char kOpcodeBits = 0x0F;
constexpr unsigned char kMaskBit = 0x80;
constexpr unsigned char kLengthBits = 0x7F;
constexpr unsigned char kLength16 = 126;
constexpr unsigned char kLength64 = 127;
constexpr int kMaskBytes = 4;

bool IsControl(Opcode opcode)
{
    return (static_cast<unsigned char>(opcode) & 0x08) != 0;
}

bool IsKnownOpcode(unsigned char code)
{
    switch (static_cast<Opcode>(code)) {
    case Opcode::Continuation:
    case Opcode::Text:
    case Opcode::Binary:
    case Opcode::Close:
    case Opcode::Ping:
    case Opcode::Pong:
        return true;
    }
    return false;
}

bool IsValidCloseCode(quint16 code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no character cut off.
bool IsValidUtf8(const char* text, qint64 size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    qint64 i = 0;
    while (i < size) {
        // Runs of ASCII, the common case, eight bytes at a time.
        if (size - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The length the lead byte starts, and the range of the byte after it that rules out
        // overlong forms, surrogates and code points above U+10FFFF.
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else
            return false;
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// XORs `size` payload bytes with the mask, the first of them being the payload's byte `offset`.
void Unmask(char* data, qint64 size, const unsigned char (&mask)[kMaskBytes], qint64 offset)
{
    unsigned char rotated[8];
    for (int k = 0; k < 8; ++k)
        rotated[k] = mask[(offset + k) % kMaskBytes];
    std::uint64_t wordMask;
    std::memcpy(&wordMask, rotated, sizeof wordMask);
    qint64 i = 0;
    for (; size - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        word ^= wordMask;
        std::memcpy(data + i, &word, sizeof word);
    }
    for (; i < size; ++i)
        data[i] = static_cast<char>(data[i] ^ rotated[i % kMaskBytes]);
}

} // namespace

QByteArray EncodeFrame(Opcode opcode, const QByteArray& payload)
{
    const auto size = static_cast<quint64>(payload.size());
    char length[8];
    int lengthBytes = 0;
    unsigned char lengthCode = 0;
    if (size < kLength16) {
        lengthCode = static_cast<unsigned char>(size);
    } else if (size <= 0xFFFF) {
        lengthCode = kLength16;
        qToBigEndian<quint16>(static_cast<quint16>(size), length);
        lengthBytes = 2;
    } else {
        lengthCode = kLength64;
        qToBigEndian<quint64>(size, length);
        lengthBytes = 8;
    }
    QByteArray frame;
    frame.reserve(2 + lengthBytes + payload.size());
    frame.append(static_cast<char>(kFinalBit | static_cast<unsigned char>(opcode)));
    frame.append(static_cast<char>(lengthCode));
    frame.append(length, lengthBytes);
    frame.append(payload);
    return frame;
}

QByteArray EncodeClose(quint16 code, const QString& reason)
{
    if (code == kCloseNoStatus)
        return EncodeFrame(Opcode::Close, QByteArray());
    QByteArray payload(2, '\0');
    qToBigEndian<quint16>(code, payload.data());
    const QByteArray text = reason.toUtf8();
    int cut = std::min(text.size(), kMaxControlPayloadBytes - 2);
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    payload.append(text.constData(), cut);
    return EncodeFrame(Opcode::Close, payload);
}

FrameReader::FrameReader(qint64 maxFrameBytes, qint64 maxMessageBytes)
    : m_maxFrameBytes(std::clamp<qint64>(maxFrameBytes, 0, kMaxBufferedBytes))
    , m_maxMessageBytes(std::clamp<qint64>(maxMessageBytes, 0, kMaxBufferedBytes))
{
}

std::optional<Violation> FrameReader::Feed(const char* data, qsizetype size, std::vector<Message>& out)
{
    qsizetype at = 0;
    while (!m_violation && !m_closed && at < size) {
        if (!m_inPayload) {
            const bool startsHeader = m_headerBytes < 2;
            const int take = static_cast<int>(std::min<qsizetype>(HeaderBytesNeeded() - m_headerBytes, size - at));
            std::memcpy(m_header + m_headerBytes, data + at, static_cast<std::size_t>(take));
            m_headerBytes += take;
            at += take;
            if (startsHeader && m_headerBytes == 2)
                CheckFirstHeaderBytes();
            if (!m_violation && m_headerBytes == HeaderBytesNeeded())
                StartPayload(out);
            continue;
        }
        const qint64 take = std::min<qint64>(m_payloadBytes - m_payloadReceived, size - at);
        QByteArray& target = m_payloadTarget == PayloadTarget::Message ? m_message : m_control;
        const int start = target.size();
        // A buffer's first payload received whole, most often a message's only frame, is held
        // without room to spare. Later parts grow it geometrically: reserving exactly for each
        // fragment would copy the whole message again for every fragment.
        if (start == 0 && take == m_payloadBytes)
            target.reserve(static_cast<int>(take));
        target.append(data + at, static_cast<int>(take));
        Unmask(target.data() + start, take, m_mask, m_payloadReceived);
        m_payloadReceived += take;
        at += take;
        if (m_payloadReceived == m_payloadBytes)
            FinishFrame(out);
    }
    return m_violation;
}

int FrameReader::HeaderBytesNeeded() const
{
    if (m_headerBytes < 2)
        return 2;
    const unsigned char length = m_header[1] & kLengthBits;
    const int extendedBytes = length == kLength16 ? 2 : length == kLength64 ? 8 : 0;
    return 2 + extendedBytes + kMaskBytes;
}

void FrameReader::CheckFirstHeaderBytes()
{
    const unsigned char first = m_header[0];
    const unsigned char code = first & kOpcodeBits;
    if ((first & kReservedBits) != 0)
        return Fail(kCloseProtocolError, QStringLiteral("a frame with reserved bits set"));
    if (!IsKnownOpcode(code))
        return Fail(kCloseProtocolError, QStringLiteral("a frame of unknown opcode %1").arg(code));
    const auto opcode = static_cast<Opcode>(code);
    if (IsControl(opcode) && (first & kFinalBit) == 0)
        return Fail(kCloseProtocolError, QStringLiteral("a fragmented control frame"));
    if (IsControl(opcode) && (m_header[1] & kLengthBits) > kMaxControlPayloadBytes)
        return Fail(kCloseProtocolError, QStringLiteral("a control frame longer than 125 bytes"));
    if ((m_header[1] & kMaskBit) == 0)
        return Fail(kCloseProtocolError, QStringLiteral("an unmasked frame"));
    if (opcode == Opcode::Continuation && !m_inMessage)
        return Fail(kCloseProtocolError, QStringLiteral("a continuation frame with no message begun"));
    if ((opcode == Opcode::Text || opcode == Opcode::Binary) && m_inMessage)
        return Fail(kCloseProtocolError, QStringLiteral("a new message inside a fragmented one"));
}

void FrameReader::StartPayload(std::vector<Message>& out)
{
    const unsigned char length = m_header[1] & kLengthBits;
    const unsigned char* extended = m_header + 2;
    quint64 payloadBytes = length;
    if (length == kLength16)
        payloadBytes = qFromBigEndian<quint16>(extended);
    else if (length == kLength64)
        payloadBytes = qFromBigEndian<quint64>(extended);
    if (payloadBytes >> 63 != 0)
        return Fail(kCloseProtocolError, QStringLiteral("a frame length with its top bit set"));
    m_payloadBytes = static_cast<qint64>(payloadBytes);
    if (m_payloadBytes > m_maxFrameBytes)
        return Fail(kCloseTooBig,
            QStringLiteral("a frame of %1 bytes, above the limit of %2").arg(m_payloadBytes).arg(m_maxFrameBytes));

    m_final = (m_header[0] & kFinalBit) != 0;
    m_opcode = static_cast<Opcode>(m_header[0] & kOpcodeBits);
    std::memcpy(m_mask, m_header + m_headerBytes - kMaskBytes, kMaskBytes);
    if (IsControl(m_opcode)) {
        m_payloadTarget = PayloadTarget::Control;
    } else {
        if (m_message.size() + m_payloadBytes > m_maxMessageBytes)
            return Fail(kCloseTooBig, QStringLiteral("a message of more than %1 bytes").arg(m_maxMessageBytes));
        if (m_opcode != Opcode::Continuation) {
            m_inMessage = true;
            m_messageKind = m_opcode == Opcode::Text ? Message::Kind::Text : Message::Kind::Binary;
        }
        m_payloadTarget = PayloadTarget::Message;
    }
    m_payloadReceived = 0;
    m_inPayload = true;
    if (m_payloadBytes == 0)
        FinishFrame(out);
}

void FrameReader::FinishFrame(std::vector<Message>& out)
{
    m_inPayload = false;
    m_headerBytes = 0;
    switch (m_opcode) {
    case Opcode::Ping:
        out.push_back(Message { Message::Kind::Ping, std::exchange(m_control, QByteArray()) });
        return;
    case Opcode::Pong:
        out.push_back(Message { Message::Kind::Pong, std::exchange(m_control, QByteArray()) });
        return;
    case Opcode::Close:
        return FinishClose(out);
    case Opcode::Continuation:
    case Opcode::Text:
    case Opcode::Binary:
        break;
    }
    if (!m_final)
        return;
    if (m_messageKind == Message::Kind::Text && !IsValidUtf8(m_message.constData(), m_message.size()))
        return Fail(kCloseInvalidPayload, QStringLiteral("a text message that is not UTF-8"));
    m_inMessage = false;
    out.push_back(Message { m_messageKind, std::exchange(m_message, QByteArray()) });
}

void FrameReader::FinishClose(std::vector<Message>& out)
{
    const QByteArray payload = std::exchange(m_control, QByteArray());
    if (payload.size() == 1)
        return Fail(kCloseProtocolError, QStringLiteral("a close frame with a 1-byte payload"));
    Message close { Message::Kind::Close, QByteArray() };
    if (!payload.isEmpty()) {
        close.closeCode = qFromBigEndian<quint16>(payload.constData());
        if (!IsValidCloseCode(close.closeCode))
            return Fail(
                kCloseProtocolError, QStringLiteral("a close frame with the invalid code %1").arg(close.closeCode));
        close.payload = payload.mid(2);
        if (!IsValidUtf8(close.payload.constData(), close.payload.size()))
            return Fail(kCloseProtocolError, QStringLiteral("a close frame whose reason is not UTF-8"));
    }
    m_closed = true;
    out.push_back(std::move(close));
}

void FrameReader::Fail(quint16 closeCode, const QString& reason)
{
    m_violation = Violation { closeCode, reason };
    m_message = QByteArray();
    m_control = QByteArray();
}

} // namespace kalvren::orderservice::websocket
