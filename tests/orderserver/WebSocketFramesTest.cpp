/*
 * Checks WebSocket framing as a server sees it, in both directions. For reading, ClientFrame
 * builds frames as a client would send them, Read feeds the stream to a FrameReader whole or in
 * chunks, and ReadEveryWay requires the same outcome from the different cuts; tables of cases then
 * compare messages and violations. For writing, the last two tests compare EncodeFrame and
 * EncodeClose with headers spelled out by hand.
 */
#include "orderserver/WebSocketFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <vector>

namespace kalvren::orderservice::websocket {

// Declared in the namespace of Message because argument-dependent lookup has to find it from
// inside std::vector's comparison and GoogleTest's macros; in the test's own namespace it would
// not be found there.
bool operator==(const Message& a, const Message& b)
{
    return a.kind == b.kind && a.payload == b.payload && a.closeCode == b.closeCode;
}

// GoogleTest finds this by argument-dependent lookup and calls it to describe a Message in a
// failed check. At most 40 payload bytes are printed, as hex, so that a 64 KiB payload does not
// flood the output; the size shown is still the full one.
void PrintTo(const Message& message, std::ostream* os)
{
    // Indexed by the numeric value of Kind, so the order must follow the enumerators, and a new
    // kind needs an entry here.
    static const char* const kinds[] = { "Text", "Binary", "Ping", "Pong", "Close" };
    *os << kinds[static_cast<int>(message.kind)] << "(" << message.payload.size() << " bytes: \""
        << message.payload.left(40).toHex().constData() << "\"";
    if (message.kind == Message::Kind::Close)
        *os << ", code " << message.closeCode;
    *os << ")";
}

} // namespace kalvren::orderservice::websocket

namespace web_socket_frames_test {

using namespace kalvren::orderservice::websocket;
using Kind = Message::Kind;

// The final bit, the top bit of the first header byte. It is combined with the opcode: kFin | 0x1
// is 0x81, a complete text frame, while 0x01 alone opens a fragmented text message.
constexpr unsigned char kFin = 0x80;
// 1 MiB, well above the largest payload sent here (65536 bytes), so a test that sets no limits of
// its own does not run into them.
constexpr qint64 kLimit = 1 << 20;

QByteArray Bytes(std::initializer_list<unsigned char> bytes)
{
    QByteArray out;
    for (const unsigned char byte : bytes)
        out.append(static_cast<char>(byte));
    return out;
}

QByteArray Repeated(char c, int count)
{
    return QByteArray(count, c);
}

// A frame as a client sends it: `first` is the first header byte (final bit, reserved bits,
// opcode), the payload masked with the example mask, its length in the shortest form.
QByteArray ClientFrame(unsigned char first, const QByteArray& payload, bool masked = true)
{
    const unsigned char mask[4] = { 0x37, 0xfa, 0x21, 0x3d };
    QByteArray frame = Bytes({ first });
    const unsigned char maskBit = masked ? 0x80 : 0x00;
    const qint64 size = payload.size();
    // The low seven bits of the second byte hold a length up to 125 directly; 126 announces a
    // 16-bit length and 127 a 64-bit one, both high byte first. A masked payload of 256 bytes thus
    // gets 0xFE, 0x01, 0x00.
    if (size < 126) {
        frame.append(static_cast<char>(maskBit | size));
    } else if (size <= 0xFFFF) {
        frame += Bytes({ static_cast<unsigned char>(maskBit | 126), static_cast<unsigned char>(size >> 8),
            static_cast<unsigned char>(size) });
    } else {
        frame.append(static_cast<char>(maskBit | 127));
        // Takes the eight bytes from the highest down, so 65536 becomes 00 00 00 00 00 01 00 00.
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(static_cast<char>(size >> shift));
    }
    if (!masked)
        return frame + payload;
    frame.append(reinterpret_cast<const char*>(mask), 4);
    // The mask starts anew with each frame and repeats every four bytes: 'H' (0x48) ^ 0x37 gives
    // 0x7F, and the fifth byte meets 0x37 again.
    for (int i = 0; i < payload.size(); ++i)
        frame.append(static_cast<char>(payload[i] ^ mask[i % 4]));
    return frame;
}

QByteArray Text(const QByteArray& payload)
{
    return ClientFrame(kFin | 0x1, payload);
}

// A close payload is the code in two bytes, high byte first, then the reason: 1000 with "bye"
// becomes 03 E8 62 79 65.
QByteArray ClosePayload(quint16 code, const QByteArray& reason)
{
    return Bytes({ static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code) }) + reason;
}

// What one stream led to: the messages gathered over all Feed calls, and the result of the last
// call.
struct Outcome {
    std::vector<Message> messages;
    std::optional<Violation> violation;
};

// Feeds `stream` in pieces of `chunk` bytes (all of it at once for 0).
Outcome Read(const QByteArray& stream, int chunk, qint64 maxFrame = kLimit, qint64 maxMessage = kLimit)
{
    FrameReader reader(maxFrame, maxMessage);
    Outcome outcome;
    const int step = chunk == 0 ? std::max(1, stream.size()) : chunk;
    // Feeding goes on after a violation, and each call overwrites the stored result. A violation
    // met early is therefore seen at the end only if the reader reports it again for the later
    // pieces.
    for (int at = 0; at < stream.size(); at += step) {
        outcome.violation = reader.Feed(stream.constData() + at, std::min(step, stream.size() - at), outcome.messages);
    }
    return outcome;
}

// Fed whole, byte by byte and in pieces that cut headers and payloads at odd places, a stream
// gives the same messages and the same violation.
Outcome ReadEveryWay(const QByteArray& stream, qint64 maxFrame = kLimit, qint64 maxMessage = kLimit)
{
    const Outcome whole = Read(stream, 0, maxFrame, maxMessage);
    for (const int chunk : { 1, 3, 7 }) {
        SCOPED_TRACE(testing::Message() << "in pieces of " << chunk);
        const Outcome pieces = Read(stream, chunk, maxFrame, maxMessage);
        // The checks here do not abort, so one failing chunk size does not hide the others. Of a
        // violation only the close code is compared, not the reason.
        EXPECT_EQ(pieces.messages, whole.messages);
        EXPECT_EQ(pieces.violation.has_value(), whole.violation.has_value());
        if (pieces.violation && whole.violation) {
            EXPECT_EQ(pieces.violation->closeCode, whole.violation->closeCode);
        }
    }
    return whole;
}

TEST(WebSocketFramesTest, ReadsMessagesAndControlFramesTheSameHoweverTheStreamIsCut)
{
    const QByteArray block256 = Repeated('x', 256);
    QByteArray block64k(65536, '\0');
    // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so a short
    // shift of the data or a slip in the mask position would show.
    for (int i = 0; i < block64k.size(); ++i)
        block64k[i] = static_cast<char>(i * 7);
    struct Case {
        const char* what;
        QByteArray stream;
        std::vector<Message> expected;
    };
    // The first case is spelled out byte by byte, independent of ClientFrame, so a mistake shared
    // by builder and reader cannot go unnoticed. In the mixed cases, control messages come out
    // before the text they interrupt, since that text is complete only with its final fragment; a
    // close drops the unfinished "Hel".
    const std::vector<Case> cases {
        { "a single masked text frame", Bytes({ 0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58 }),
            { { Kind::Text, "Hello" } } },
        { "a fragmented text message", ClientFrame(0x01, "Hel") + ClientFrame(kFin | 0x0, "lo"),
            { { Kind::Text, "Hello" } } },
        { "three fragments, the middle one empty",
            ClientFrame(0x02, "ab") + ClientFrame(0x00, "") + ClientFrame(kFin | 0x0, "c"),
            { { Kind::Binary, "abc" } } },
        { "a ping", ClientFrame(kFin | 0x9, "Hello"), { { Kind::Ping, "Hello" } } },
        { "an empty pong and an empty text", ClientFrame(kFin | 0xA, "") + Text(""),
            { { Kind::Pong, "" }, { Kind::Text, "" } } },
        { "a 256-byte binary message (16-bit length)", ClientFrame(kFin | 0x2, block256),
            { { Kind::Binary, block256 } } },
        { "a 64 KiB binary message (64-bit length)", ClientFrame(kFin | 0x2, block64k),
            { { Kind::Binary, block64k } } },
        { "control frames between fragments",
            ClientFrame(0x01, "Hel") + ClientFrame(kFin | 0x9, "p") + ClientFrame(0x00, "l")
                + ClientFrame(kFin | 0xA, "q") + ClientFrame(kFin | 0x0, "o"),
            { { Kind::Ping, "p" }, { Kind::Pong, "q" }, { Kind::Text, "Hello" } } },
        { "messages back to back", Text("one") + ClientFrame(kFin | 0x2, "two") + Text("three"),
            { { Kind::Text, "one" }, { Kind::Binary, "two" }, { Kind::Text, "three" } } },
        { "a close with code and reason", ClientFrame(kFin | 0x8, ClosePayload(kCloseNormal, "bye")),
            { { Kind::Close, "bye", kCloseNormal } } },
        { "a close without a payload", ClientFrame(kFin | 0x8, ""), { { Kind::Close, "", kCloseNoStatus } } },
        { "a close inside a fragmented message",
            ClientFrame(0x01, "Hel") + ClientFrame(kFin | 0x8, ClosePayload(kCloseGoingAway, "")),
            { { Kind::Close, "", kCloseGoingAway } } },
        { "nothing read after a close, not even a broken frame",
            ClientFrame(kFin | 0x8, ClosePayload(kCloseNormal, "")) + Text("late") + Bytes({ 0xFF, 0xFF }),
            { { Kind::Close, "", kCloseNormal } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = ReadEveryWay(c.stream);
        EXPECT_EQ(outcome.messages, c.expected);
        EXPECT_FALSE(outcome.violation) << outcome.violation->reason.toStdString();
    }
}

TEST(WebSocketFramesTest, EachViolationEndsTheStreamWithItsCloseCode)
{
    const QByteArray ping126 = Repeated('p', 126);
    struct Case {
        const char* what;
        QByteArray stream;
        quint16 closeCode;
        qint64 maxFrame = kLimit;
        qint64 maxMessage = kLimit;
    };
    // Several cases sit just past a limit. Control payloads may hold 125 bytes, so the long close
    // uses 2 code bytes plus 124 of reason. The two fragments of 60 and 41 bytes each fit the
    // frame limit of 100, and only their sum, 101, breaks the message limit.
    const std::vector<Case> cases {
        { "reserved bit 1 set", ClientFrame(kFin | 0x40 | 0x1, "a"), kCloseProtocolError },
        { "reserved bit 3 set", ClientFrame(kFin | 0x10 | 0x2, "a"), kCloseProtocolError },
        { "reserved data opcode", ClientFrame(kFin | 0x3, "a"), kCloseProtocolError },
        { "reserved control opcode", ClientFrame(kFin | 0xB, "a"), kCloseProtocolError },
        { "an unmasked frame", ClientFrame(kFin | 0x1, "Hello", false), kCloseProtocolError },
        { "a fragmented ping", ClientFrame(0x9, "a"), kCloseProtocolError },
        { "a ping of 126 bytes", ClientFrame(kFin | 0x9, ping126), kCloseProtocolError },
        { "a close of 126 bytes", ClientFrame(kFin | 0x8, ClosePayload(kCloseNormal, Repeated('r', 124))),
            kCloseProtocolError },
        { "a continuation with no message begun", ClientFrame(kFin | 0x0, "a"), kCloseProtocolError },
        { "a text frame inside a fragmented message", ClientFrame(0x1, "a") + Text("b"), kCloseProtocolError },
        { "a binary frame inside a fragmented message", ClientFrame(0x2, "a") + ClientFrame(0x2, "b"),
            kCloseProtocolError },
        { "a 64-bit length with its top bit set",
            Bytes({ 0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1, 0x37, 0xfa, 0x21, 0x3d }), kCloseProtocolError },
        { "a frame one byte above the frame limit", ClientFrame(kFin | 0x2, Repeated('b', 101)), kCloseTooBig, 100 },
        { "fragments one byte above the message limit",
            ClientFrame(0x2, Repeated('b', 60)) + ClientFrame(kFin | 0x0, Repeated('b', 41)), kCloseTooBig, 100, 100 },
        { "a text message that is not UTF-8", Text("ok \xC3\x28"), kCloseInvalidPayload },
        { "a close with a 1-byte payload", ClientFrame(kFin | 0x8, "\x03"), kCloseProtocolError },
        { "a close whose reason is not UTF-8", ClientFrame(kFin | 0x8, ClosePayload(kCloseNormal, "\xFF")),
            kCloseProtocolError },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = ReadEveryWay(c.stream, c.maxFrame, c.maxMessage);
        // Stops the test here if there is no violation, because the next lines dereference it.
        ASSERT_TRUE(outcome.violation);
        EXPECT_EQ(outcome.violation->closeCode, c.closeCode) << outcome.violation->reason.toStdString();
        EXPECT_FALSE(outcome.violation->reason.isEmpty());
        EXPECT_TRUE(outcome.messages.empty());
    }
}

TEST(WebSocketFramesTest, CloseCodesOutsideTheValidRangesAreProtocolErrors)
{
    // Accepted codes, mostly the ends of the ranges: 1000 to 1003, 1007 to 1011 and 3000 to 4999.
    for (const quint16 code : { 1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 3000, 3999, 4000, 4999 }) {
        SCOPED_TRACE(code);
        const Outcome outcome = Read(ClientFrame(kFin | 0x8, ClosePayload(code, "why")), 0);
        EXPECT_FALSE(outcome.violation);
        EXPECT_EQ(outcome.messages, (std::vector<Message> { { Kind::Close, "why", code } }));
    }
    // Many of these are direct neighbours of accepted codes: 999, 1004, 1006, 1012, 2999 and 5000.
    // WebSocket reserves 1005, 1006 and 1015 for local reporting, so they must not appear in a
    // frame.
    for (const quint16 code : { 0, 999, 1004, 1005, 1006, 1012, 1015, 1016, 2000, 2999, 5000, 65535 }) {
        SCOPED_TRACE(code);
        const Outcome outcome = Read(ClientFrame(kFin | 0x8, ClosePayload(code, "")), 0);
        ASSERT_TRUE(outcome.violation);
        EXPECT_EQ(outcome.violation->closeCode, kCloseProtocolError);
        EXPECT_TRUE(outcome.messages.empty());
    }
}

TEST(WebSocketFramesTest, ALengthAboveTheLimitIsRefusedFromTheHeaderAlone)
{
    struct Case {
        const char* what;
        QByteArray before;
        QByteArray header;
    };
    // The headers announce payloads that never follow, so the refusal can rest only on the length.
    // 0x1000 is 4096, above the limit of 4000. In the last case 0x0400 is 1024, which is fine for
    // a frame, but with the 3000 bytes already held it makes 4024.
    const std::vector<Case> cases {
        { "a 16-bit length", {}, Bytes({ 0x82, 0xFE, 0x10, 0x00, 0x37, 0xfa, 0x21, 0x3d }) },
        { "a 64-bit length of a terabyte", {},
            Bytes({ 0x82, 0xFF, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x37, 0xfa, 0x21, 0x3d }) },
        { "a continuation past the message limit", ClientFrame(0x2, Repeated('m', 3000)),
            Bytes({ 0x80, 0xFE, 0x04, 0x00, 0x37, 0xfa, 0x21, 0x3d }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameReader reader(4000, 4000);
        std::vector<Message> out;
        // The opening fragment is accepted but yields no message yet; in the cases without one, an
        // empty feed has to pass quietly.
        EXPECT_FALSE(reader.Feed(c.before.constData(), c.before.size(), out));
        const auto violation = reader.Feed(c.header.constData(), c.header.size(), out);
        ASSERT_TRUE(violation);
        EXPECT_EQ(violation->closeCode, kCloseTooBig);
        // The stream stays given up: nothing more is read from it.
        const QByteArray more = Text("after");
        const auto again = reader.Feed(more.constData(), more.size(), out);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->closeCode, kCloseTooBig);
        EXPECT_EQ(again->reason, violation->reason);
        // Neither the 3000 bytes of the unfinished message nor the later "after" may come out.
        EXPECT_TRUE(out.empty());
    }
}

TEST(WebSocketFramesTest, MessagesCompletedBeforeAViolationAreDelivered)
{
    // The continuation comes after the message it could have belonged to has ended.
    const QByteArray stream = Text("first") + ClientFrame(kFin | 0x9, "ping") + ClientFrame(kFin | 0x0, "x");
    // Fed whole, the three frames arrive in a single Feed call, which must both append the two
    // finished messages and return the violation.
    const Outcome outcome = ReadEveryWay(stream);
    ASSERT_TRUE(outcome.violation);
    EXPECT_EQ(outcome.violation->closeCode, kCloseProtocolError);
    EXPECT_EQ(outcome.messages, (std::vector<Message> { { Kind::Text, "first" }, { Kind::Ping, "ping" } }));
}

TEST(WebSocketFramesTest, TextIsCheckedAsUtf8OverTheWholeMessage)
{
    const QByteArray ascii = "sixteen bytes...";
    struct Case {
        const char* what;
        // The message's text, sent as two fragments cut at `cut`.
        QByteArray text;
        // Byte offset of the cut, often inside a character. With C3 A9 cut at 1, the first frame
        // ends in a lead byte, which is not valid alone but becomes so with the next frame.
        int cut;
        bool valid;
    };
    // The valid and invalid cases meet at the edges of UTF-8: ED 9F BF is U+D7FF, the last before
    // the surrogates, and ED A0 80 would be U+D800; F4 8F BF BF is U+10FFFF, and F4 90 80 80 lies
    // just above. A sequence still incomplete is an error only once the final frame has ended the
    // message.
    const std::vector<Case> cases {
        { "a 2-byte character split", "\xC3\xA9t\xC3\xA9", 1, true },
        { "a 3-byte character split", "\xE2\x82\xAC", 2, true },
        { "a 4-byte character split", "a\xF0\x9F\x98\x80z", 2, true },
        { "the last character before the surrogates", "\xED\x9F\xBF", 1, true },
        { "the first character after the surrogates", "\xEE\x80\x80", 1, true },
        { "the highest code point", "\xF4\x8F\xBF\xBF", 3, true },
        { "non-ASCII after a run of ASCII", ascii + "\xC3\xA9" + ascii, 17, true },
        { "an overlong 2-byte form", "\xC0\xAF", 1, false },
        { "an overlong 2-byte form of ASCII", "\xC1\xBF", 1, false },
        { "an overlong 3-byte form", "\xE0\x80\xAF", 1, false },
        { "an overlong 4-byte form", "\xF0\x80\x80\xAF", 2, false },
        { "a high surrogate", "\xED\xA0\x80", 1, false },
        { "a low surrogate", "\xED\xBF\xBF", 2, false },
        { "above U+10FFFF", "\xF4\x90\x80\x80", 1, false },
        { "a lead byte that starts no character", "\xF5\x80\x80\x80", 1, false },
        { "a stray continuation byte", "ab\x80", 1, false },
        { "a byte never in UTF-8", "ab\xFF", 1, false },
        { "a character cut off at the end", "ok\xE2\x82", 3, false },
        { "a lead byte followed by ASCII", "\xE2\x82z", 1, false },
        { "a bad byte after a run of ASCII", ascii + ascii + "\xC0\xAF", 20, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray stream = ClientFrame(0x1, c.text.left(c.cut)) + ClientFrame(kFin | 0x0, c.text.mid(c.cut));
        const Outcome outcome = ReadEveryWay(stream);
        if (c.valid) {
            EXPECT_FALSE(outcome.violation);
            EXPECT_EQ(outcome.messages, (std::vector<Message> { { Kind::Text, c.text } }));
        } else {
            ASSERT_TRUE(outcome.violation);
            EXPECT_EQ(outcome.violation->closeCode, kCloseInvalidPayload);
            EXPECT_TRUE(outcome.messages.empty());
        }
        // A binary message carries the same bytes unchecked.
        const QByteArray binary = ClientFrame(0x2, c.text.left(c.cut)) + ClientFrame(kFin | 0x0, c.text.mid(c.cut));
        EXPECT_EQ(Read(binary, 0).messages, (std::vector<Message> { { Kind::Binary, c.text } }));
    }
}

TEST(WebSocketFramesTest, ServerFramesAreFinalUnmaskedAndUseTheShortestLength)
{
    struct Case {
        Opcode opcode;
        int size;
        QByteArray header;
    };
    // Sizes on both sides of each change of form: 125 and 126, 65535 and 65536. In 0x81, 126,
    // 0x00, 126 the first 126 is the marker for a 16-bit length and the second is the length
    // itself. The mask bit stays clear in the second byte.
    const std::vector<Case> cases {
        { Opcode::Text, 0, Bytes({ 0x81, 0x00 }) },
        { Opcode::Binary, 125, Bytes({ 0x82, 125 }) },
        { Opcode::Ping, 5, Bytes({ 0x89, 0x05 }) },
        { Opcode::Pong, 1, Bytes({ 0x8A, 0x01 }) },
        { Opcode::Text, 126, Bytes({ 0x81, 126, 0x00, 126 }) },
        { Opcode::Binary, 256, Bytes({ 0x82, 126, 0x01, 0x00 }) },
        { Opcode::Binary, 65535, Bytes({ 0x82, 126, 0xFF, 0xFF }) },
        { Opcode::Binary, 65536, Bytes({ 0x82, 127, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00 }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        QByteArray payload(c.size, '\0');
        for (int i = 0; i < c.size; ++i)
            payload[i] = static_cast<char>(i);
        EXPECT_EQ(EncodeFrame(c.opcode, payload), c.header + payload);
    }
}

TEST(WebSocketFramesTest, CloseFramesCarryTheCodeAndAReasonCutOnACharacterBoundary)
{
    // 0x88 is a final close frame, and its length 5 is 2 bytes of code plus 3 of reason; 0x03E8 is
    // 1000.
    EXPECT_EQ(EncodeClose(kCloseNormal, "bye"), Bytes({ 0x88, 0x05, 0x03, 0xE8 }) + "bye");
    EXPECT_EQ(EncodeClose(kCloseTooBig, ""), Bytes({ 0x88, 0x02, 0x03, 0xF1 }));
    // No status is a close frame without a payload.
    EXPECT_EQ(EncodeClose(kCloseNoStatus, "ignored"), Bytes({ 0x88, 0x00 }));

    // 122 ASCII bytes leave one byte of room, too little for "é": the reason stops before it.
    const QString fits = QString(121, 'a') + QStringLiteral("\u00e9");
    const QString over = QString(122, 'a') + QStringLiteral("\u00e9\u00e9");
    const QString wide = QString(40, QChar(0x20AC)); // 120 bytes of three-byte characters
    struct Case {
        const char* what;
        QString reason;
        QByteArray sent;
    };
    // A control payload of 125 bytes less 2 for the code leaves 123 for the reason, counted in
    // UTF-8 bytes and not in QString characters. 121 + 2 just fits, and of the 80 three-byte
    // characters 41 fit, as 41 * 3 = 123.
    const std::vector<Case> cases {
        { "exactly 123 bytes", fits, fits.toUtf8() },
        { "a character that would cross the limit", over, QByteArray(122, 'a') },
        { "three-byte characters", wide + wide, QString(41, QChar(0x20AC)).toUtf8() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray frame = EncodeClose(kClosePolicyViolated, c.reason);
        // Two header bytes and two code bytes must be there before frame[1] is read and the reason
        // is taken from offset 4.
        ASSERT_GE(frame.size(), 4);
        // Holds only while the length fits the second byte directly, with no mask bit and no
        // extended length, as control frames require.
        EXPECT_EQ(static_cast<unsigned char>(frame[1]), frame.size() - 2);
        EXPECT_LE(frame.size() - 2, 125);
        EXPECT_EQ(frame.mid(2, 2), Bytes({ 0x03, 0xF0 }));
        EXPECT_EQ(frame.mid(4), c.sent);
    }
}

} // namespace web_socket_frames_test
