// The bytes a client sends the order-book server before and after its WebSocket upgrade: the
// opening handshake and the frame stream. The input's first bytes choose the reader's limits and
// how the stream is cut. Fed whole or in pieces, the reader gives the same messages and the same
// violation; nothing it hands on exceeds a limit, a text or a close reason is valid UTF-8, a
// close code is one a client may send, and a reader given up stays given up. The stream read as
// a request head is refused with a reason or gives a key of 16 bytes.

#include "orderserver/WebSocketFrames.h"
#include "orderserver/WebSocketHandshake.h"
#include "support/FuzzInput.h"

#include <QTextCodec>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using namespace kalvren::orderservice::websocket;
using kalvren::fuzz::Require;

// Qt's decoder as a second opinion on what is UTF-8.
bool IsUtf8(const QByteArray& bytes)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

bool IsClientCloseCode(quint16 code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

void CheckMessage(const Message& message, qint64 maxMessageBytes)
{
    Require(message.payload.size() <= maxMessageBytes, "a message above the message limit");
    switch (message.kind) {
    case Message::Kind::Text:
        Require(IsUtf8(message.payload), "a text message that is not UTF-8");
        break;
    case Message::Kind::Ping:
    case Message::Kind::Pong:
        Require(message.payload.size() <= kMaxControlPayloadBytes, "a control payload above 125 bytes");
        break;
    case Message::Kind::Close:
        Require(message.payload.size() <= kMaxControlPayloadBytes - 2, "a close reason above 123 bytes");
        Require(IsUtf8(message.payload), "a close reason that is not UTF-8");
        Require(message.closeCode == kCloseNoStatus ? message.payload.isEmpty() : IsClientCloseCode(message.closeCode),
            "a close code a client may not send");
        Require(
            EncodeClose(message.closeCode, QString::fromUtf8(message.payload)).size() <= 2 + kMaxControlPayloadBytes,
            "an echoed close frame above 125 bytes");
        break;
    case Message::Kind::Binary:
        break;
    }
}

bool SameMessages(const std::vector<Message>& a, const std::vector<Message>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Message& x, const Message& y) {
        return x.kind == y.kind && x.payload == y.payload && x.closeCode == y.closeCode;
    });
}

std::optional<quint16> CodeOf(const std::optional<Violation>& violation)
{
    return violation ? std::optional<quint16>(violation->closeCode) : std::nullopt;
}

void ReadFrames(const QByteArray& stream, qsizetype piece, qint64 maxFrameBytes, qint64 maxMessageBytes)
{
    FrameReader whole(maxFrameBytes, maxMessageBytes);
    std::vector<Message> wholeMessages;
    const auto wholeViolation = whole.Feed(stream.constData(), stream.size(), wholeMessages);

    FrameReader cut(maxFrameBytes, maxMessageBytes);
    std::vector<Message> cutMessages;
    std::optional<Violation> cutViolation;
    for (qsizetype at = 0; at < stream.size(); at += piece)
        cutViolation = cut.Feed(stream.constData() + at, std::min(piece, stream.size() - at), cutMessages);

    Require(SameMessages(wholeMessages, cutMessages), "messages that depend on how the stream is cut");
    Require(CodeOf(wholeViolation) == CodeOf(cutViolation), "a violation that depends on how the stream is cut");
    for (const Message& message : wholeMessages)
        CheckMessage(message, maxMessageBytes);
    for (std::size_t i = 0; i + 1 < wholeMessages.size(); ++i)
        Require(wholeMessages[i].kind != Message::Kind::Close, "a message read after a close");
    if (wholeViolation) {
        Require(!wholeViolation->reason.isEmpty(), "a violation without a reason");
        std::vector<Message> after;
        const auto again = whole.Feed(stream.constData(), stream.size(), after);
        Require(after.empty() && CodeOf(again) == CodeOf(wholeViolation), "a reader read on after its violation");
    }
}

void ReadHead(const QByteArray& bytes)
{
    const int end = RequestHeadEnd(bytes);
    Require(end == -1 || (end >= 4 && end <= bytes.size() && bytes.mid(end - 4, 4) == "\r\n\r\n"),
        "a head end not behind an empty line");
    const auto parsed = ParseUpgradeRequest(end < 0 ? bytes : bytes.left(end));
    if (const auto* refused = std::get_if<QString>(&parsed)) {
        Require(!refused->isEmpty(), "a refusal without a reason");
        return;
    }
    const auto& request = std::get<UpgradeRequest>(parsed);
    Require(end > 0 && end <= kMaxRequestHeadBytes, "a head accepted without its end or above the limit");
    Require(QByteArray::fromBase64(request.key).size() == 16, "an accepted key that is not 16 bytes");
    const QByteArray answer = UpgradeAnswer(request.key);
    Require(RequestHeadEnd(answer) == answer.size(), "an answer that is not one whole head");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kalvren::fuzz::FuzzInput input(data, size);
    const qsizetype piece = input.TakeByte() + 1;
    // Small limits, so that inputs reach them; the frame limit may exceed a control frame's.
    const qint64 maxFrameBytes = input.TakeByte() * 4;
    const qint64 maxMessageBytes = maxFrameBytes + input.TakeByte() * 8;
    const QByteArray stream = input.Bytes();
    ReadFrames(stream, piece, maxFrameBytes, maxMessageBytes);
    ReadHead(stream);
    return 0;
}
