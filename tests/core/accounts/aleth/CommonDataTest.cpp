/*
 * Checks the conversions between byte data and text: hex in both directions, quoted escaping, and
 * the UUID form of a 16-byte hash. The tests share no state and compare literal inputs with
 * literal results. For hex, the caller's mode decides whether a bad character raises or yields an
 * empty result, while an unreadable UUID comes back as a zero hash without raising.
 */
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Exceptions.h"

#include <gtest/gtest.h>

namespace common_data_test {

using dev::bytes;
using dev::WhenError;

TEST(CommonDataTest, FromHexReadsTexts)
{
    struct Case {
        char const* text;
        bytes expected;
    };
    // An odd number of digits makes the first digit a byte of its own, so "abc" reads as 0a bc and
    // "0x0a1" as 00 a1, not as 0a 10.
    Case const cases[] = {
        { "", {} },
        { "0x", {} },
        { "0x0a1", { 0x00, 0xa1 } },
        { "abc", { 0x0a, 0xbc } },
        { "0xDeadBEEF", { 0xde, 0xad, 0xbe, 0xef } },
        { "0", { 0x00 } },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(dev::fromHex(c.text, WhenError::ReturnEmpty), c.expected) << c.text;
        EXPECT_EQ(dev::fromHex(c.text, WhenError::Raise), c.expected) << c.text;
    }
}

TEST(CommonDataTest, FromHexRefusesBadCharactersInEitherMode)
{
    // Only a lower-case x makes a prefix; what was read before the bad character is dropped.
    for (char const* text : { "0X12", "12zz", "0x0x", "a b", "ff\n" }) {
        EXPECT_THROW(dev::fromHex(text, WhenError::Raise), dev::BadHexCharacter) << text;
        EXPECT_TRUE(dev::fromHex(text, WhenError::ReturnEmpty).empty()) << text;
    }
}

TEST(CommonDataTest, ToHexWritesLowerCaseWithPrefix)
{
    bytes const value { 0x00, 0xff, 0xab };
    EXPECT_EQ(dev::toHex(value.begin(), value.begin() + 2, "0x"), "0x00ff");
    EXPECT_EQ(dev::toHex(value.data(), value.data() + value.size()), "00ffab");
    EXPECT_EQ(dev::toHex(value.begin(), value.begin(), "0x"), "0x");
    EXPECT_EQ(dev::fromHex(dev::toHex(value.begin(), value.end(), "0x"), WhenError::Raise), value);
}

TEST(CommonDataTest, EscapedQuotesBytes)
{
    std::string const text { 'A', '\n', '\x01', '\xe9' };
    EXPECT_EQ(dev::escaped(text, false), R"("A\n\x01\xe9")");
    EXPECT_EQ(dev::escaped(text, true), R"("\x41\x0a\x01\xe9")");
    // The expected text is two literals: the raw one ends at the tilde, and the ordinary one adds
    // a real 0x7f byte and the closing quote. So 0x7f passes through unescaped, unlike 0xe9 above.
    EXPECT_EQ(dev::escaped("q\"b\\\r\t\v~\x7f", false), R"("q\"b\\\r\t\v~)" "\x7f\"");
    EXPECT_EQ(dev::escaped("", false), "\"\"");
}

TEST(CommonDataTest, UuidTextBothWays)
{
    EXPECT_EQ(dev::toUUID(dev::FixedHash<16>()), "00000000-0000-0000-0000-000000000000");

    dev::FixedHash<16> const uuid(dev::fromHex("0123456789abcdef0011223344556677", WhenError::Raise));
    std::string const text = dev::toUUID(uuid);
    EXPECT_EQ(text, "01234567-89ab-cdef-0011-223344556677");
    EXPECT_EQ(dev::fromUUID(text), uuid);
    // Dashes are optional and upper-case digits are accepted.
    EXPECT_EQ(dev::fromUUID("0123456789ABCDEF0011223344556677"), uuid);
}

TEST(CommonDataTest, UnreadableUuidGivesZero)
{
    // The first text is a well-formed zero UUID, so callers cannot tell it from a failure. The
    // others have 30 digits, a non-hex letter, no digits and 34 digits.
    for (char const* text : { "00000000-0000-0000-0000-000000000000", "01234567-89ab-cdef-0011-2233445566",
             "01234567-89ab-cdef-0011-22334455667g", "", "0123456789abcdef001122334455667788" })
        EXPECT_FALSE(dev::fromUUID(text)) << text;
}

} // namespace common_data_test
