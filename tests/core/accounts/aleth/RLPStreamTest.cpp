/*
 * Pins the bytes that RLPStream writes for strings, numbers, lists and ready-encoded pieces, and
 * the errors it raises on misuse. The table tests pair a function that writes to a stream with the
 * hex or error comment expected, and use a new stream for each row so that rows cannot affect one
 * another. A list opened with an item count closes by itself once that many items have arrived, so
 * out() may be called only after the full count is supplied.
 */
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Exceptions.h"
#include "accounts/aleth/RLPStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace rlp_stream_test {

using dev::bytes;
using dev::RLPStream;

std::string hexOf(bytes const& data)
{
    return dev::toHex(data.begin(), data.end());
}

std::string repeatHex(char const* hex, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += hex;
    return text;
}

std::string commentOf(dev::RLPException const& error)
{
    // get_error_info gives a null pointer when the exception carries no such item. Returning an
    // empty string then makes the comparison fail with a readable mismatch instead of
    // dereferencing null.
    auto const* comment = boost::get_error_info<dev::errinfo_comment>(error);
    return comment ? *comment : std::string();
}

TEST(RLPStreamTest, EncodesStringsAndIntegers)
{
    struct Case {
        char const* name;
        std::function<void(RLPStream&)> write;
        std::string expected;
    };
    // 55 is the longest payload whose length fits in the first byte: 0x80 + 55 = 0xb7. At 56 the
    // length moves into a byte of its own, giving b8 38.
    bytes const fiftyFive(55, 0x61);
    bytes const fiftySix(56, 0x61);
    bytes const zeroLeading { 0x00, 0x00, 0x05 };
    bytes const allZero(3, 0x00);
    // Numbers are written big-endian without leading zeros, so 0 becomes the empty string 80. Past
    // 55 bytes the first byte is 0xb7 plus the size of the length: 1024 is 04 00, two bytes, hence
    // b9 04 00. 2^256 takes 33 bytes, hence a1, and 0xab shifted up by 55 bytes takes 56 and needs
    // b8 38.
    Case const cases[] = {
        { "byte 7f", [](RLPStream& s) { s.append(bytes { 0x7f }); }, "7f" },
        { "byte 80", [](RLPStream& s) { s.append(bytes { 0x80 }); }, "8180" },
        { "byte 00", [](RLPStream& s) { s.append(bytes { 0x00 }); }, "00" },
        { "empty string", [](RLPStream& s) { s.append(bytes {}); }, "80" },
        { "empty text", [](RLPStream& s) { s.append(""); }, "80" },
        { "dog", [](RLPStream& s) { s.append("dog"); }, "83646f67" },
        { "55 bytes", [&](RLPStream& s) { s.append(fiftyFive); }, "b7" + repeatHex("61", 55) },
        { "56 bytes", [&](RLPStream& s) { s.append(fiftySix); }, "b838" + repeatHex("61", 56) },
        { "1024 bytes", [](RLPStream& s) { s.append(bytes(1024, 0x61)); }, "b90400" + repeatHex("61", 1024) },
        { "compact 000005", [&](RLPStream& s) { s.append(zeroLeading, true); }, "05" },
        { "compact 000000", [&](RLPStream& s) { s.append(allZero, true); }, "80" },
        { "plain 000005", [&](RLPStream& s) { s.append(zeroLeading, false); }, "83000005" },
        { "int 0", [](RLPStream& s) { s.append(0); }, "80" },
        { "int 1", [](RLPStream& s) { s.append(1u); }, "01" },
        { "int 127", [](RLPStream& s) { s.append(127); }, "7f" },
        { "int 128", [](RLPStream& s) { s.append(128); }, "8180" },
        { "int 256", [](RLPStream& s) { s.append(256); }, "820100" },
        { "int 0x400", [](RLPStream& s) { s.append(0x400); }, "820400" },
        { "int 1000", [](RLPStream& s) { s.append(std::size_t { 1000 }); }, "8203e8" },
        { "int 100000", [](RLPStream& s) { s.append(100000); }, "830186a0" },
        { "u256 max", [](RLPStream& s) { s.append(~dev::u256(0)); }, "a0" + repeatHex("ff", 32) },
        { "2^256", [](RLPStream& s) { s.append(dev::bigint(1) << 256); }, "a101" + repeatHex("00", 32) },
        { "56-byte number", [](RLPStream& s) { s.append((dev::bigint(1) << (55 * 8)) * 0xab); }, "b838ab" + repeatHex("00", 55) },
    };
    for (auto const& c : cases) {
        RLPStream stream;
        c.write(stream);
        EXPECT_EQ(hexOf(stream.out()), c.expected) << c.name;
    }
}

TEST(RLPStreamTest, EncodesLists)
{
    struct Case {
        char const* name;
        std::function<void(RLPStream&)> write;
        std::string expected;
    };
    // A list header counts payload bytes, not items: three four-byte strings make 12, so cc.
    // Wrapping 54 bytes gives 1 + 54 = 55 and the short header f7, while 55 bytes give 56 and f8
    // 38. The temporary bytes behind a bytesConstRef live until the end of the full expression,
    // which covers the call reading them.
    Case const cases[] = {
        { "empty list", [](RLPStream& s) { s.appendList(0); }, "c0" },
        { "1 and 2", [](RLPStream& s) { s.appendList(2).append(1).append(2); }, "c20102" },
        { "strings", [](RLPStream& s) { s.appendList(3).append("dog").append("god").append("cat"); }, "cc83646f6783676f6483636174" },
        // The inner list closes first, then the outer one when its second item arrives.
        { "nested", [](RLPStream& s) { s.appendList(2).appendList(1).append(4).append("zw"); }, "c5c104827a77" },
        { "lists of lists", [](RLPStream& s) { s.appendList(2).appendList(2).appendList(0).appendList(0).appendList(0); }, "c4c2c0c0c0" },
        { "56-byte payload", [](RLPStream& s) { s.appendList(1).append(bytes(55, 0x61)); }, "f838b7" + repeatHex("61", 55) },
        { "55-byte payload", [](RLPStream& s) { s.appendList(1).append(bytes(54, 0x61)); }, "f7b6" + repeatHex("61", 54) },
        { "encoded payload", [](RLPStream& s) { s.appendList(dev::bytesConstRef(bytes { 0x01, 0x02 })); }, "c20102" },
        { "long encoded payload", [](RLPStream& s) { s.appendList(dev::bytesConstRef(bytes(56, 0x01))); }, "f838" + repeatHex("01", 56) },
        { "raw items", [](RLPStream& s) { s.appendList(3).appendRaw(dev::bytesConstRef(bytes { 0x01, 0x02 }), 2).append(3); }, "c3010203" },
        { "no list", [](RLPStream& s) { s.append(1).append("a").appendList(0); }, "0161c0" },
    };
    for (auto const& c : cases) {
        RLPStream stream;
        c.write(stream);
        EXPECT_EQ(hexOf(stream.out()), c.expected) << c.name;
    }
}

TEST(RLPStreamTest, RefusesMisuse)
{
    struct Case {
        char const* name;
        std::function<void(RLPStream&)> write;
        std::string comment;
    };
    // In the first row the appends are legal and out() raises, since two of three promised items
    // have arrived. In the second, three raw items are offered to a list with room for two.
    Case const cases[] = {
        { "open list", [](RLPStream& s) { s.appendList(3).append(1).append(2); (void)s.out(); }, "listStack is not empty" },
        { "too many raw items", [](RLPStream& s) { s.appendList(2).appendRaw(dev::bytesConstRef(bytes { 1, 2, 3 }), 3); }, "itemCount too large" },
        { "negative number", [](RLPStream& s) { s.append(-1); }, "Negative number in RLP" },
    };
    for (auto const& c : cases) {
        RLPStream stream;
        try {
            c.write(stream);
            ADD_FAILURE() << c.name << " did not raise";
        } catch (dev::RLPException const& error) {
            EXPECT_EQ(commentOf(error), c.comment) << c.name;
        }
    }
}

TEST(RLPStreamTest, ItemCountErrorCarriesRequiredAndGot)
{
    RLPStream stream;
    stream.appendList(2);
    try {
        stream.appendRaw(dev::bytesConstRef(bytes { 1, 2, 3 }), 3);
        FAIL() << "no exception";
    } catch (dev::RLPException const& error) {
        // The ASSERT forms leave the test when an item is absent, before the lines below
        // dereference the pointers.
        ASSERT_NE(boost::get_error_info<dev::errinfo_required>(error), nullptr);
        ASSERT_NE(boost::get_error_info<dev::errinfo_got>(error), nullptr);
        EXPECT_EQ(*boost::get_error_info<dev::errinfo_required>(error), 2);
        EXPECT_EQ(*boost::get_error_info<dev::errinfo_got>(error), 3);
        // what() is boost's diagnostic text: it names the type, the throw location and the items.
        std::string const what = error.what();
        EXPECT_NE(what.find("RLPException"), std::string::npos) << what;
        EXPECT_NE(what.find("RLPStream.cpp"), std::string::npos) << what;
        EXPECT_NE(what.find("itemCount too large"), std::string::npos) << what;
    }
}

TEST(RLPStreamTest, AppendsItsOwnOutputSafely)
{
    RLPStream stream;
    stream.append(bytes(40, 0x61));
    // A separate copy, so the expected value does not depend on what the second append does to the
    // stream.
    bytes const first = stream.out();
    // The output so far is a8 and forty 61 bytes. These 41 bytes go back in as one raw item, so 82
    // are expected.
    stream.appendRaw(dev::bytesConstRef(stream.out()), 1);
    EXPECT_EQ(stream.out(), [&] { bytes twice = first; twice.insert(twice.end(), first.begin(), first.end()); return twice; }());
}

TEST(RLPStreamTest, Constants)
{
    EXPECT_EQ(dev::RLPNull, bytes { 0x80 });
    EXPECT_EQ(dev::RLPEmptyList, bytes { 0xc0 });
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    EXPECT_EQ(dev::rlp(dev::u256(1024)), (bytes { 0x82, 0x04, 0x00 }));
}

} // namespace rlp_stream_test
