/*
 * Checks how RLP reads encoded bytes: size checks at construction, classification, conversion to
 * numbers, addresses, bytes and text, walking lists, and printing. Inputs are hex strings turned
 * into bytes by hexBytes, and items are built over them with flags that decide how strict they
 * are. Conversions take flags of their own, which choose between raising and returning an empty or
 * zero value. A payload that runs past the data raises when it is read, even if construction let
 * it through.
 */
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Exceptions.h"
#include "accounts/aleth/RLP.h"
#include "accounts/aleth/RLPStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace rlp_test {

using dev::bytes;
using dev::RLP;

// Strict28 and Field12 differ in RejectUndersize alone. At construction it refuses data shorter
// than the item; in toHash it refuses a string shorter than 20 bytes, which Field12 pads instead.
constexpr int Strict28 = RLP::ThrowOnError | RLP::RejectOversize | RLP::RejectUndersize;
constexpr int Field12 = RLP::ThrowOnError | RLP::RejectOversize;

bytes hexBytes(std::string const& text)
{
    return dev::fromHex(text, dev::WhenError::Raise);
}

std::string commentOf(dev::Exception const& error)
{
    auto const* comment = boost::get_error_info<dev::errinfo_comment>(error);
    return comment ? *comment : std::string();
}

std::string textOf(RLP const& item)
{
    std::ostringstream out;
    out << item;
    return out.str();
}

TEST(RLPTest, ConstructionChecksTheDataSize)
{
    // The prefix 83 announces three payload bytes, so the item measures four. The first input has
    // one byte too many and the second one too few.
    bytes const longer = hexBytes("8361626300");
    bytes const shorter = hexBytes("836162");
    try {
        RLP item(longer, Strict28);
        FAIL() << "no exception";
    } catch (dev::OversizeRLP const& error) {
        EXPECT_EQ(commentOf(error), "Actual size: 4, data size: 5");
    }
    try {
        RLP item(shorter, Strict28);
        FAIL() << "no exception";
    } catch (dev::UndersizeRLP const& error) {
        EXPECT_EQ(commentOf(error), "Actual size: 4, data size: 3");
    }
    // Without ThrowOnError the item turns null instead.
    EXPECT_TRUE(RLP(longer, RLP::RejectOversize).isNull());
    EXPECT_TRUE(RLP(shorter, RLP::RejectUndersize).isNull());
    // Without the size flags the data may run past the item.
    RLP const prefix(longer, RLP::ThrowOnError);
    EXPECT_EQ(prefix.actualSize(), 4u);
    EXPECT_EQ(prefix.toString(), "abc");
}

TEST(RLPTest, ClassifiesAndMeasuresItems)
{
    struct Case {
        char const* hex;
        bool data;
        bool list;
        bool empty;
        std::size_t length;
        std::size_t actualSize;
    };
    // length counts the payload and actualSize adds the header: b8 38 is two header bytes before
    // 56 payload bytes, so 58. A byte below 0x80 is its own payload without a header, so both are
    // 1.
    Case const cases[] = {
        { "00", true, false, false, 1, 1 },
        { "7f", true, false, false, 1, 1 },
        { "80", true, false, true, 0, 1 },
        { "8180", true, false, false, 1, 2 },
        { "83646f67", true, false, false, 3, 4 },
        { "b838" "6161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161",
            true, false, false, 56, 58 },
        { "c0", false, true, true, 0, 1 },
        { "c3010203", false, true, false, 3, 4 },
    };
    for (auto const& c : cases) {
        bytes const data = hexBytes(c.hex);
        RLP const item(data);
        EXPECT_EQ(item.isData(), c.data) << c.hex;
        EXPECT_EQ(item.isList(), c.list) << c.hex;
        EXPECT_EQ(item.isEmpty(), c.empty) << c.hex;
        EXPECT_EQ(item.length(), c.length) << c.hex;
        EXPECT_EQ(item.actualSize(), c.actualSize) << c.hex;
        EXPECT_EQ(item.payload().size(), c.length) << c.hex;
    }
    // A null item is neither data nor list, which sets it apart from 80 and c0, the empty string
    // and the empty list.
    RLP const null;
    EXPECT_TRUE(null.isNull());
    EXPECT_FALSE(null.isData());
    EXPECT_FALSE(null.isList());
    EXPECT_EQ(null.actualSize(), 0u);
}

// Malformed headers fail whatever the strictness; the table also holds truncated input, which
// must fail without reading past the data.
TEST(RLPTest, RefusesMalformedInput)
{
    enum class Refusal { Bad, Undersize, Oversize };
    struct Case {
        char const* hex;
        Refusal refusal;
    };
    // bf announces eight length bytes, so with five behind it the header itself is incomplete and
    // counts as Bad. With eight ff bytes the length is 2^64 - 1, and adding the nine header bytes
    // in 64 bits would wrap to 8, which is less than the nine bytes present and would look long
    // enough.
    Case const cases[] = {
        { "8105", Refusal::Bad },         // a byte below 0x80 must stand alone
        { "8100", Refusal::Bad },
        { "817f", Refusal::Bad },
        { "81", Refusal::Bad },           // the long way without its byte
        { "b80561626364", Refusal::Bad }, // long form for a short length
        { "b9004061", Refusal::Bad },     // length with a leading zero
        { "b8", Refusal::Bad },           // length bytes missing
        { "bf0102030405", Refusal::Bad },
        { "f80180", Refusal::Bad },
        { "f800", Refusal::Bad },
        { "f9", Refusal::Bad },
        { "bfffffffffffffffff", Refusal::Undersize }, // lengths near 2^64 would wrap the size
        { "bffffffffffffffeff", Refusal::Undersize },
        { "bf0f000000000000021111", Refusal::Undersize },
        { "ff0f000000000000021111", Refusal::Undersize },
        { "83", Refusal::Undersize },
        { "c3", Refusal::Undersize },
        { "c30102", Refusal::Undersize },
        { "b838", Refusal::Undersize },
        { "8361626364", Refusal::Oversize },
        { "c0c0", Refusal::Oversize },
    };
    for (auto const& c : cases) {
        bytes const data = hexBytes(c.hex);
        switch (c.refusal) {
        case Refusal::Bad:
            EXPECT_THROW(RLP(data, Strict28), dev::BadRLP) << c.hex;
            // Header checks raise even without ThrowOnError.
            EXPECT_THROW(RLP(data, RLP::RejectOversize), dev::BadRLP) << c.hex;
            break;
        case Refusal::Undersize:
            EXPECT_THROW(RLP(data, Strict28), dev::UndersizeRLP) << c.hex;
            break;
        case Refusal::Oversize:
            EXPECT_THROW(RLP(data, Strict28), dev::OversizeRLP) << c.hex;
            break;
        }
    }
}

TEST(RLPTest, TruncatedPayloadIsRefusedEvenWithoutSizeChecks)
{
    bytes const data = hexBytes("83616263");
    // The view stops one byte early although the buffer still holds the last 63. Reading past the
    // view would yield abc without a crash, so the exception is what shows that the bound is kept.
    dev::bytesConstRef const cut(data.data(), 3);
    RLP const item(cut, RLP::ThrowOnError);
    EXPECT_THROW(item.payload(), dev::BadRLP);
    EXPECT_THROW(item.toBytes(), dev::BadRLP);
    // Raises although ThrowOnError is not given, so the payload bound does not depend on that
    // flag.
    EXPECT_THROW(item.toBytes(RLP::AllowNonCanonical), dev::BadRLP);

    bytes const list = hexBytes("c3010203");
    // c3 needs three payload bytes and gets two. Even index 0 is refused, though its byte lies
    // within the view.
    RLP const cutList(dev::bytesConstRef(list.data(), 3), RLP::ThrowOnError);
    EXPECT_THROW(cutList.items(), dev::BadRLP);
    EXPECT_THROW(cutList.begin(), dev::BadRLP);
    EXPECT_THROW(cutList[0], dev::BadRLP);
}

TEST(RLPTest, ConvertsToIntegers)
{
    struct Case {
        char const* hex;
        int flags;
        bool fails;
        dev::u256 value;
    };
    // 0x80 + 33 = a1, then come ff and 32 zero bytes. Keeping the last 32 bytes drops the ff and
    // leaves 0. The string is a named variable because the table stores its c_str() pointer, which
    // must stay valid through the loop.
    std::string const thirtyThree = "a1ff" + std::string(64, '0');
    Case const cases[] = {
        { "80", Field12, false, 0 },
        { "01", Field12, false, 1 },
        { "7f", Field12, false, 127 },
        { "8180", Field12, false, 128 },
        { "820400", Field12, false, 0x400 },
        { "00", Field12, true, 0 },                              // zero must be written as 80
        { "00", RLP::AllowNonCanonical, false, 0 },
        { "820001", Field12, true, 0 },                          // leading zero
        { "820001", RLP::AllowNonCanonical | RLP::ThrowOnError, false, 1 },
        { "820001", RLP::RejectOversize, false, 0 },             // quiet failure gives 0
        { "c0", Field12, true, 0 },                              // a list is no number
        { thirtyThree.c_str(), Field12, true, 0 },              // more than 32 bytes
        { thirtyThree.c_str(), RLP::ThrowOnError, false, 0 },   // only the last 32 bytes count
    };
    for (auto const& c : cases) {
        bytes const data = hexBytes(c.hex);
        RLP const item(data);
        if (c.fails)
            EXPECT_THROW(item.toInt(c.flags), dev::BadCast) << c.hex;
        else
            EXPECT_EQ(item.toInt(c.flags), c.value) << c.hex;
    }
    EXPECT_EQ(RLP(hexBytes("a0" + std::string(64, 'f'))).toInt(), ~dev::u256(0));
    // A null item is malformed, not merely the wrong kind.
    EXPECT_THROW(RLP().toInt(Field12), dev::BadRLP);
    // isInt accepts the canonical form: 80 for zero, and no leading zero byte.
    EXPECT_FALSE(RLP(hexBytes("00")).isInt());
    EXPECT_TRUE(RLP(hexBytes("80")).isInt());
    EXPECT_FALSE(RLP(hexBytes("820001")).isInt());
}

TEST(RLPTest, ConvertsToAddresses)
{
    // 93 is 0x80 + 19. Strict28 refuses the missing byte, while Field12 adds a zero byte on the
    // left, so the 19 bytes end up at the right-hand end.
    bytes const nineteen = hexBytes("93" + std::string(38, 'a'));
    EXPECT_THROW(RLP(nineteen).toHash(Strict28), dev::BadCast);
    auto const padded = RLP(nineteen).toHash(Field12);
    EXPECT_EQ(dev::toHex(padded.begin(), padded.end()), "00" + std::string(38, 'a'));

    bytes const twenty = hexBytes("94" + std::string(40, 'b'));
    auto const address = RLP(twenty).toHash(Strict28);
    EXPECT_EQ(dev::toHex(address.begin(), address.end()), std::string(40, 'b'));

    bytes const twentyOne = hexBytes("95" + std::string(42, 'c'));
    EXPECT_THROW(RLP(twentyOne).toHash(Strict28), dev::BadCast);
    EXPECT_THROW(RLP(hexBytes("c0")).toHash(Strict28), dev::BadCast);
    // With no flags a list converts to a value that tests false instead of raising.
    EXPECT_FALSE(RLP(hexBytes("c0")).toHash(0));
}

TEST(RLPTest, ConvertsToBytesAndText)
{
    bytes const dog = hexBytes("83646f67");
    EXPECT_EQ(RLP(dog).toString(), "dog");
    EXPECT_EQ(RLP(dog).toBytes(), (bytes { 'd', 'o', 'g' }));
    EXPECT_EQ(RLP(hexBytes("05")).toBytes(), bytes { 0x05 });
    bytes const list = hexBytes("c3010203");
    EXPECT_THROW(RLP(list).toBytes(RLP::ThrowOnError), dev::BadCast);
    EXPECT_TRUE(RLP(list).toBytes(RLP::AllowNonCanonical).empty());
    EXPECT_TRUE(RLP(list).toString(0).empty());
}

TEST(RLPTest, WalksTheItemsOfAList)
{
    bytes const data = hexBytes("c3010203");
    RLP const list(data);
    // Indexes are read out of order, and 1 is read again after two misses, so a result that leaned
    // on an earlier lookup would show up here.
    EXPECT_EQ(list.items(), 3u);
    EXPECT_EQ(list[1].toInt(), 2);
    EXPECT_EQ(list[0].toInt(), 1);
    EXPECT_EQ(list[2].toInt(), 3);
    EXPECT_TRUE(list[7].isNull());
    EXPECT_TRUE(list[3].isNull());
    EXPECT_EQ(list[1].toInt(), 2);

    std::vector<dev::u256> walked;
    for (RLP const item : list)
        walked.push_back(item.toInt());
    EXPECT_EQ(walked, (std::vector<dev::u256> { 1, 2, 3 }));

    bytes const empty = hexBytes("c0");
    EXPECT_EQ(RLP(empty).items(), 0u);
    // begin and end come from two separate items, so their equality cannot depend on which object
    // produced them.
    EXPECT_TRUE(RLP(empty).begin() == RLP(empty).end());
    EXPECT_TRUE(RLP(empty)[0].isNull());
}

TEST(RLPTest, StringItemsHaveNoItemsButTheirPayloadCanBeIndexed)
{
    bytes const data = hexBytes("83010203");
    RLP const item(data);
    EXPECT_EQ(item.items(), 0u);
    EXPECT_TRUE(item.begin() == item.end());
    // Indexing a string reads its payload as a row of items: the third byte, 03, stands for the
    // number 3.
    EXPECT_EQ(item[2].toInt(), 3);
}

TEST(RLPTest, IterationEndsAtTheListEvenWhenTheDataRunsOn)
{
    // c2 covers 01 and 02, and 99 lies behind the list. The limit on count ends the loop should
    // the iterator step over end().
    bytes const data = hexBytes("c2010299");
    RLP const list(data, RLP::ThrowOnError);
    std::size_t count = 0;
    for (auto it = list.begin(); it != list.end() && count < 10; ++it)
        ++count;
    EXPECT_EQ(count, 2u);
}

TEST(RLPTest, ItemsRunningPastTheirListAreRefused)
{
    // The list claims 3 bytes, but its second item claims 3 more.
    bytes const data = hexBytes("c301836162");
    // The list's payload is 01 83 61, so the item starting at 83 has one of its three bytes inside
    // the list. RejectOversize is left out because 62 lies behind the list and would be refused at
    // construction.
    RLP const list(data, RLP::ThrowOnError);
    EXPECT_THROW(list.items(), dev::UndersizeRLP);
    EXPECT_THROW(
        {
            for (RLP const item : list)
                (void)item;
        },
        dev::UndersizeRLP);
    EXPECT_THROW(list[1], dev::UndersizeRLP);
}

TEST(RLPTest, PrintsItemsAsText)
{
    struct Case {
        char const* hex;
        char const* text;
    };
    // Raw strings keep the backslash literal, so \x00 is the four characters printed for a zero
    // byte. 82 00 41 starts with a zero byte, is no canonical integer and prints as quoted text,
    // with 41 shown as A.
    Case const cases[] = {
        { "c0", "[ ]" },
        { "c3010203", "[ 0x1, 0x2, 0x3 ]" },
        // Data starting with a non-zero byte is a canonical integer and prints as one.
        { "c783646f67c20180", "[ 0x646f67, [ 0x1, 0x0 ] ]" },
        { "c4820041c0", R"([ "\x00A", [ ] ])" },
        { "820400", "0x400" },
        { "00", R"("\x00")" },
        { "820001", R"("\x00\x01")" },
    };
    for (auto const& c : cases) {
        bytes const data = hexBytes(c.hex);
        EXPECT_EQ(textOf(RLP(data)), c.text) << c.hex;
    }
    EXPECT_EQ(textOf(RLP()), "null");
}

TEST(RLPTest, PrintingStopsAtDepth64)
{
    // Each appendList(1) opens a list inside the one before, and appending 7 closes them from the
    // inside out, after which out() may be called. 65 levels are one too many, so the marker
    // appears and 0x7 must be absent.
    dev::RLPStream stream;
    for (int i = 0; i < 65; ++i)
        stream.appendList(1);
    stream.append(7);
    bytes const data = stream.out();
    std::string const text = textOf(RLP(data));
    EXPECT_NE(text.find("[ <max-depth-reached> ]"), std::string::npos);
    EXPECT_EQ(text.find("0x7"), std::string::npos);

    // The same nesting with one level less still prints its number, which fixes the limit from the
    // other side.
    dev::RLPStream shallower;
    for (int i = 0; i < 64; ++i)
        shallower.appendList(1);
    shallower.append(7);
    bytes const shallowData = shallower.out();
    EXPECT_NE(textOf(RLP(shallowData)).find("[ 0x7 ]"), std::string::npos);
}

} // namespace rlp_test
