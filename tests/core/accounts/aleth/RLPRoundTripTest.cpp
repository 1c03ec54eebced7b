/*
 * Writes trees of expected values through RLPStream and reads encodings back through RLP. One
 * Value type serves both directions: write walks it to feed the stream, and expectRead walks it
 * alongside the decoded item. Known encodings test writer and reader separately, malformed ones
 * must throw under strict flags, and seeded random trees check that the two sides agree on shapes
 * the tables lack. The tests share helpers but no state, so their order does not matter.
 */
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Exceptions.h"
#include "accounts/aleth/RLP.h"
#include "accounts/aleth/RLPStream.h"

#include <gtest/gtest.h>

#include <random>

#include <sstream>
#include <string>
#include <vector>

// Writer-to-reader round trips: the public RLP cases of the Ethereum test suite (every valid
// case is written by the stream and read back, every invalid one refused by the reader) and
// random nested items.
namespace rlp_round_trip_test {

using dev::bigint;
using dev::bytes;
using dev::RLP;

// Makes the reader throw, and refuse both input with bytes left over after the item and input
// shorter than its header promises.
constexpr int Strict = RLP::ThrowOnError | RLP::RejectOversize | RLP::RejectUndersize;

// A value of a case: a byte string, a number or a list of values.
struct Value {
    // Says which one of the fields below holds the value; the builder functions leave the others
    // empty or zero.
    enum class Kind { Text, Number, List } kind;
    std::string text;
    // Unbounded, because some cases need more than the 256 bits of u256.
    bigint number;
    std::vector<Value> items;
};

Value text(std::string value)
{
    return { Value::Kind::Text, std::move(value), 0, {} };
}

// For binary data. Going through an iterator pair keeps zero bytes, which would end a C string.
Value hexText(std::string const& hex)
{
    bytes const data = dev::fromHex(hex, dev::WhenError::Raise);
    return text({ data.begin(), data.end() });
}

Value number(bigint value)
{
    return { Value::Kind::Number, {}, std::move(value), {} };
}

Value list(std::vector<Value> items)
{
    return { Value::Kind::List, {}, 0, std::move(items) };
}

Value repeated(Value const& item, std::size_t times)
{
    return list(std::vector<Value>(times, item));
}

// Joins encodings that are already hex, so expected outputs of long lists can be built without
// using the writer under test.
std::string repeatHex(std::string const& hex, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i)
        result += hex;
    return result;
}

// Feeds the tree to the stream depth first. appendList announces only how many items follow, and
// no call closes a list, so exactly that many values must be appended next; a nested list counts
// as one of them. Writing too few or too many would attach later items to the wrong list.
void write(dev::RLPStream& stream, Value const& value)
{
    switch (value.kind) {
    case Value::Kind::Text:
        stream.append(value.text);
        break;
    case Value::Kind::Number:
        stream.append(value.number);
        break;
    case Value::Kind::List:
        stream.appendList(value.items.size());
        for (auto const& item : value.items)
            write(stream, item);
        break;
    }
}

// Checks an item against its expected value, reading lists both by position and by iteration.
void expectRead(RLP const& item, Value const& value, std::string const& where)
{
    // A failed ASSERT leaves only the current call, so callers up the tree carry on with their
    // next items. The path in "where" tells the failures apart: "/2" was reached by iteration,
    // "[2]" by position.
    switch (value.kind) {
    case Value::Kind::Text:
        ASSERT_TRUE(item.isData()) << where;
        EXPECT_EQ(item.toString(RLP::ThrowOnError), value.text) << where;
        break;
    case Value::Kind::Number:
        ASSERT_TRUE(item.isData()) << where;
        // Beyond being data, a number must be in the shortest form, without leading zero bytes.
        // Zero has an empty payload, which fromBigEndian turns back into 0.
        EXPECT_TRUE(item.isInt()) << where;
        EXPECT_EQ(dev::fromBigEndian<bigint>(item.payload()), value.number) << where;
        // toInt returns 256 bits at most. 2^256 - 1 still fits, while 2^256 takes 33 bytes and has
        // to throw instead of losing its top byte.
        if (value.number <= bigint(~dev::u256(0)))
            EXPECT_EQ(bigint(item.toInt()), value.number) << where;
        else
            EXPECT_THROW(item.toInt(), dev::BadCast) << where;
        break;
    case Value::Kind::List: {
        ASSERT_TRUE(item.isList()) << where;
        // A wrong count stops here, before the items are compared one by one.
        ASSERT_EQ(item.items(), value.items.size()) << where;
        std::size_t position = 0;
        for (RLP const child : item) {
            // Keeps a reader that yields too many items from running past the end of the expected
            // list. Too few are caught by the position check after the loop.
            ASSERT_LT(position, value.items.size()) << where;
            expectRead(child, value.items[position], where + "/" + std::to_string(position));
            ++position;
        }
        EXPECT_EQ(position, value.items.size()) << where;
        // Reads each child a second time, so the work doubles with each level: a leaf inside five
        // nested lists is checked 2^5 = 32 times.
        for (std::size_t i = 0; i < value.items.size(); ++i)
            expectRead(item[i], value.items[i], where + "[" + std::to_string(i) + "]");
        // One past the last item gives a null item and no exception.
        EXPECT_TRUE(item[value.items.size()].isNull()) << where;
        break;
    }
    }
}

struct ValidCase {
    char const* name;
    Value in;
    // Lower-case hex without a prefix, compared as text with the writer's output and also decoded
    // as input for the reader.
    std::string out;
};

std::vector<ValidCase> validCases()
{
    Value const asdfQwerZxcv = list({ text("asdf"), text("qwer"), text("zxcv") });
    // Three strings of four bytes take 5 bytes each, so the payload is 15 and the header 0xc0 + 15
    // = 0xcf, 16 bytes together. Four copies make 64 bytes, header f8 40; 32 copies make 512
    // bytes, header f9 02 00.
    std::string const asdfQwerZxcvHex = "cf84617364668471776572847a786376";
    std::string const lorem = "Lorem ipsum dolor sit amet, consectetur adipiscing elit. Curabitur mauris magna, suscipit sed vehicula non, iaculis faucibus tortor. Proin suscipit ultricies malesuada. Duis tortor elit, dictum quis tristique eu, ultrices at risus. Morbi a est imperdiet mi ullamcorper aliquet suscipit nec lorem. Aenean quis leo mollis, vulputate elit varius, consequat enim. Nulla ultrices turpis justo, et posuere urna consectetur nec. Proin non convallis metus. Donec tempor ipsum in mauris congue sollicitudin. Vestibulum ante ipsum primis in faucibus orci luctus et ultrices posuere cubilia Curae; Suspendisse convallis sem vel massa faucibus, eget lacinia lacus tempor. Nulla quis ultricies purus. Proin auctor rhoncus nibh condimentum mollis. Aliquam consequat enim at metus luctus, a eleifend purus egestas. Curabitur at nibh metus. Nam bibendum, neque at auctor tristique, lorem libero aliquet arcu, non interdum tellus lectus sit amet eros. Cras rhoncus, metus ac ornare cursus, dolor justo ultrices metus, at ullamcorper volutpat";
    // Eleven strings of 5 encoded bytes give a payload of 55, the most that fits a one-byte list
    // header: 0xc0 + 55 = 0xf7.
    std::vector<Value> shortListMax;
    for (int i = 0; i < 11; ++i)
        shortListMax.push_back(text(std::vector<char const*> { "asdf", "qwer", "zxcv" }[i % 3]));

    // The cases sit on the edges of the format. A byte below 0x80 is its own encoding, so 127 is
    // 7f but 128 is 81 80. A string of 55 bytes has the header 0x80 + 55 = 0xb7, while 56 bytes
    // need a separate length, b8 38. The number 0 is the empty string, 80, unlike the single zero
    // byte, 00. That byte is built with a count because the literal "\0" would convert to an empty
    // string.
    return {
        { "emptystring", text(""), "80" },
        { "bytestring00", text(std::string(1, '\0')), "00" },
        { "bytestring01", text("\x01"), "01" },
        { "bytestring7F", text("\x7f"), "7f" },
        { "shortstring", text("dog"), "83646f67" },
        { "shortstring2", text("Lorem ipsum dolor sit amet, consectetur adipisicing eli"),
            "b74c6f72656d20697073756d20646f6c6f722073697420616d65742c20636f6e7365637465747572206164697069736963696e6720656c69" },
        { "longstring", text("Lorem ipsum dolor sit amet, consectetur adipisicing elit"),
            "b8384c6f72656d20697073756d20646f6c6f722073697420616d65742c20636f6e7365637465747572206164697069736963696e6720656c6974" },
        { "longstring2", text(lorem), "b90400" + dev::toHex(lorem.begin(), lorem.end()) },
        { "zero", number(0), "80" },
        { "smallint", number(1), "01" },
        { "smallint2", number(16), "10" },
        { "smallint3", number(79), "4f" },
        { "smallint4", number(127), "7f" },
        { "mediumint1", number(128), "8180" },
        { "mediumint2", number(1000), "8203e8" },
        { "mediumint3", number(100000), "830186a0" },
        { "mediumint4", number(bigint("83729609699884896815286331701780722")), "8f102030405060708090a0b0c0d0e0f2" },
        { "mediumint5", number(bigint("105315505618206987246253880190783558935785933862974822347068935681")),
            "9c0100020003000400050006000700080009000a000b000c000d000e01" },
        { "emptylist", list({}), "c0" },
        { "stringlist", list({ text("dog"), text("god"), text("cat") }), "cc83646f6783676f6483636174" },
        { "multilist", list({ text("zw"), list({ number(4) }), number(1) }), "c6827a77c10401" },
        { "shortListMax1", list(shortListMax),
            "f784617364668471776572847a78637684617364668471776572847a78637684617364668471776572847a78637684617364668471776572" },
        { "longList1", repeated(asdfQwerZxcv, 4), "f840" + repeatHex(asdfQwerZxcvHex, 4) },
        { "longList2", repeated(asdfQwerZxcv, 32), "f90200" + repeatHex(asdfQwerZxcvHex, 32) },
        { "listsoflists", list({ list({ list({}), list({}) }), list({}) }), "c4c2c0c0c0" },
        { "listsoflists2", list({ list({}), list({ list({}) }), list({ list({}), list({ list({}) }) }) }), "c7c0c1c0c3c0c1c0" },
        { "dictTest1",
            list({ list({ text("key1"), text("val1") }), list({ text("key2"), text("val2") }),
                list({ text("key3"), text("val3") }), list({ text("key4"), text("val4") }) }),
            "ecca846b6579318476616c31ca846b6579328476616c32ca846b6579338476616c33ca846b6579348476616c34" },
        { "bigint", number(bigint("115792089237316195423570985008687907853269984665640564039457584007913129639936")),
            "a1010000000000000000000000000000000000000000000000000000000000000000" },
    };
}

TEST(RLPRoundTripTest, ValidCasesWriteAndReadBack)
{
    for (auto const& c : validCases()) {
        dev::RLPStream stream;
        write(stream, c.in);
        EXPECT_EQ(dev::toHex(stream.out().begin(), stream.out().end()), c.out) << c.name;

        // The reader gets the expected bytes, not the writer's, so an error made the same way on
        // both sides cannot cancel out.
        bytes const encoded = dev::fromHex(c.out, dev::WhenError::Raise);
        RLP const item(encoded, Strict);
        expectRead(item, c.in, c.name);
    }
}

// The suite's "listofbinaries" output carries a list header of 167 bytes that covers only the
// first four items; the 153 one-byte items of its input follow outside the list. The writer
// gives the full list, and the reader refuses the published bytes as longer than their item.
TEST(RLPRoundTripTest, ListOfBinaries)
{
    std::string const first = "299ca6acfd35e3d72d8ba3d1e2b60b5561d5af5218eb5bc182045769eb4226910a301acae3b369fffc4a4899d6b02531e89fd4fe36a2cf0d93607ba470b50f7800";
    std::string const second = "fda1cff674c90c9a197539fe3dfb53086ace64f83ed7c6eabec741f7f381cc803e52ab2cd55d5569bce4347107a310dfd5f88a010cd2ffd1005ca406f1842877";
    std::string const third = "7e968bba13b6c50e2c4cd7f241cc0d64d1ac25c7f5952df231ac6a2bda8ee5d6";
    std::vector<Value> items { hexText(first), hexText(second), hexText(third), hexText("04") };
    // Headers follow the item sizes: 65 and 64 bytes need a separate length byte, 32 bytes give
    // 0x80 + 32 = 0xa0, and 04 stands for itself. Together that is 67 + 66 + 33 + 1 = 167 bytes,
    // or 0xa7.
    std::string const body = "b841" + first + "b840" + second + "a0" + third + "04";
    std::string const published = "f8a7" + body + repeatHex("00", 153);

    // Shows where the published header comes from: it is the one that belongs to a list of just
    // the first four items.
    dev::RLPStream four;
    write(four, list(items));
    EXPECT_EQ(dev::toHex(four.out().begin(), four.out().end()), "f8a7" + body);

    items.insert(items.end(), 153, hexText("00"));
    dev::RLPStream all;
    write(all, list(items));
    // The payload is now 167 + 153 = 320 bytes, 0x0140, which takes two length bytes and so the
    // header f9 01 40.
    EXPECT_EQ(dev::toHex(all.out().begin(), all.out().end()), "f90140" + body + repeatHex("00", 153));
    bytes const full = all.out();
    expectRead(RLP(full, Strict), list(items), "full");

    bytes const publishedBytes = dev::fromHex(published, dev::WhenError::Raise);
    EXPECT_THROW(RLP(publishedBytes, Strict), dev::OversizeRLP);
    // Without RejectOversize the same bytes are read as the four-item list, and the 153 bytes
    // behind it are ignored.
    EXPECT_EQ(RLP(publishedBytes, RLP::ThrowOnError).items(), 4u);
}

TEST(RLPRoundTripTest, InvalidCasesAreRefused)
{
    struct Case {
        char const* name;
        char const* hex;
    };
    // Each row breaks a length or shortest-form rule. "8100" wraps a byte that should stand alone,
    // "b801ff" uses the long form for one byte, and "b90040" puts a zero in front of the length
    // 64. In the overflow rows the eight length bytes end in 02 and two bytes follow, so a reader
    // that kept only the low 32 bits of the length would accept them.
    Case const cases[] = {
        { "int32Overflow", "bf0f000000000000021111" },
        { "int32Overflow2", "ff0f000000000000021111" },
        { "wrongSizeList", "f80180" },
        { "wrongSizeList2", "f80100" },
        { "incorrectLengthInArray", "b9002100dc2b275d0f74e8a53e6f4ec61b27f24278820be3f82ea2110e582081b0565df0" },
        { "randomRLP", "f861f83eb9002100dc2b275d0f74e8a53e6f4ec61b27f24278820be3f82ea2110e582081b0565df027b90015002d5ef8325ae4d034df55d4b58d0dfba64d61ddd17be00000b9001a00dae30907045a2f66fa36f2bb8aa9029cbb0b8a7b3b5c435ab331" },
        { "bytesShouldBeSingleByte00", "8100" },
        { "bytesShouldBeSingleByte01", "8101" },
        { "bytesShouldBeSingleByte7F", "817F" },
        { "leadingZerosInLongLengthArray1", "b90040000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f" },
        { "leadingZerosInLongLengthArray2", "b800" },
        { "leadingZerosInLongLengthList1", "fb00000040000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f" },
        { "leadingZerosInLongLengthList2", "f800" },
        { "nonOptimalLongLengthArray1", "b81000112233445566778899aabbccddeeff" },
        { "nonOptimalLongLengthArray2", "b801ff" },
        { "nonOptimalLongLengthList1", "f810000102030405060708090a0b0c0d0e0f" },
        { "nonOptimalLongLengthList2", "f803112233" },
    };
    for (auto const& c : cases) {
        // Decoded outside EXPECT_THROW, so an exception from a mistyped table entry cannot pass
        // for a refusal by the reader.
        bytes const data = dev::fromHex(c.hex, dev::WhenError::Raise);
        // Reading the whole tree must fail somewhere; printing reads every item.
        EXPECT_THROW(
            {
                RLP const item(data, Strict);
                std::ostringstream text;
                text << item;
            },
            dev::RLPException)
            << c.name;
    }
}

// A random value: strings around the 55/56-byte edge and single bytes on both sides of 0x80,
// numbers up to 40 bytes long, lists up to 6 items and 5 levels deep.
Value randomValue(std::mt19937& random, int depth)
{
    // Gives 0 to limit - 1. Taking the remainder of the raw generator output, instead of a
    // standard distribution, keeps the values the same across standard libraries; the slight bias
    // does no harm here.
    auto const pick = [&random](unsigned limit) { return static_cast<unsigned>(random() % limit); };
    // At depth 5 the choice is between text and number only, which ends the recursion.
    unsigned const kind = depth >= 5 ? pick(2) : pick(3);
    if (kind == 0) {
        // One string in three takes its length from this table, where 1 appears twice to favour
        // single bytes; the others get 0 to 69 bytes.
        static constexpr std::size_t lengths[] = { 0, 1, 1, 2, 54, 55, 56, 57, 255, 256, 1000 };
        std::size_t const length = pick(3) == 0 ? lengths[pick(std::size(lengths))] : pick(70);
        std::string value(length, '\0');
        for (char& character : value)
            character = static_cast<char>(pick(256));
        return text(value);
    }
    if (kind == 1) {
        // Shifts in 0 to 40 random bytes. None leaves the number 0, and more than 32 usually
        // exceed what toInt can return, so both of its outcomes in expectRead are reached.
        bigint value = 0;
        for (unsigned bytesLeft = pick(41); bytesLeft > 0; --bytesLeft)
            value = (value << 8) | pick(256);
        return number(value);
    }
    std::vector<Value> items(pick(7));
    for (auto& item : items)
        item = randomValue(random, depth + 1);
    return list(items);
}

TEST(RLPRoundTripTest, RandomNestedValuesReadBackAsWritten)
{
    // The seed is fixed, so the round number in a failure message is enough to find the same value
    // again.
    std::mt19937 random(20240517);
    for (int round = 0; round < 400; ++round) {
        Value const value = randomValue(random, 0);
        dev::RLPStream stream;
        write(stream, value);
        bytes const encoded = stream.out();
        RLP const item(encoded, Strict);
        // The outer header must account for the whole output, with no bytes missing or left over.
        EXPECT_EQ(item.actualSize(), encoded.size()) << round;
        expectRead(item, value, "round " + std::to_string(round));
        // One bad tree can report a failure for many of its nodes, so the loop stops after the
        // first round that fails. Both checks are needed because expectRead uses ASSERT as well as
        // EXPECT.
        if (HasFatalFailure() || HasNonfatalFailure())
            break;
    }
}

} // namespace rlp_round_trip_test
