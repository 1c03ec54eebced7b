#include "crypto/Hex.h"

#include <gtest/gtest.h>

namespace hex_test {

using kalvren::crypto::DecodeHex;
using kalvren::crypto::EncodeHex;
using kalvren::crypto::HexToBytes;
using Bytes = std::vector<std::uint8_t>;

TEST(HexTest, WritesBytesInEitherCase)
{
    EXPECT_EQ(EncodeHex(Bytes { 0xab, 0x01 }), "ab01");
    EXPECT_EQ(EncodeHex(Bytes { 0xab, 0x01 }, true), "AB01");
    EXPECT_EQ(EncodeHex(Bytes {}), "");
}

TEST(HexTest, ReadsTexts)
{
    struct Case {
        const char* text;
        Bytes bytes;
    };
    const Case cases[] = {
        { "", {} },
        { "abc", { 0x0a, 0xbc } },
        { "00ff", { 0x00, 0xff } },
        { "DEadBEef", { 0xde, 0xad, 0xbe, 0xef } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeHex(c.text), c.bytes) << c.text;
        Bytes out { 0x55 };
        HexToBytes(out, c.text);
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST(HexTest, RefusesCharactersThatAreNotDigits)
{
    for (const char* text : { "0x12", "zz", "12 3", "g" }) {
        EXPECT_THROW(DecodeHex(text), std::invalid_argument) << text;
        Bytes out { 0x55 };
        HexToBytes(out, text);
        EXPECT_TRUE(out.empty()) << text;
    }
}

} // namespace hex_test
