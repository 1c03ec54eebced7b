/*
 * Checks the text codecs at their edges: decimal amounts to integers, 32-byte hashes to and from
 * reversed hex, and hex to bytes. The tests feed literals to a decoder and expect either the exact
 * value or an empty optional, and they share no state.
 */
#include "bitcoin/Codecs.h"

#include <gtest/gtest.h>

#include <limits>

namespace codecs_test {

using namespace kalvren::bitcoin;

TEST(CodecsTest, DecimalAmountsAreReadStrictly)
{
    struct Case {
        const char* text;
        // Empty when the text must be refused. The largest amount here, 184467440737.09551615,
        // scales by 10^8 to exactly 2^64 - 1, so one unit more overflows.
        std::optional<std::uint64_t> satoshi;
    };
    const Case cases[] = {
        { "1", 100000000 },
        { "0.00000001", 1 },
        { "0.000000010", 1 }, // zeros beyond eight places need no rounding
        { "21000000", 2100000000000000 },
        { "1.5", 150000000 },
        { ".5", 50000000 },
        { "2.", 200000000 },
        { "0", 0 },
        { "184467440737.09551615", std::numeric_limits<std::uint64_t>::max() },
        { "184467440737.09551616", std::nullopt },
        { "0.123456789", std::nullopt },
        { "", std::nullopt },
        { ".", std::nullopt },
        { "-1", std::nullopt },
        { "+1", std::nullopt },
        { "1e3", std::nullopt },
        { "1.2.3", std::nullopt },
        { " 1", std::nullopt },
        { "1,5", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeBase10(c.text, 8), c.satoshi) << c.text;
    // With no decimal places a zero fraction still passes, but 12.1 would need rounding and is
    // refused.
    EXPECT_EQ(DecodeBase10("12", 0), 12u);
    EXPECT_EQ(DecodeBase10("12.0", 0), 12u);
    EXPECT_EQ(DecodeBase10("12.1", 0), std::nullopt);
}

TEST(CodecsTest, HashesAreWrittenInDisplayOrder)
{
    kalvren::crypto::Hash256 hash {};
    hash[0] = 0x01;
    hash[31] = 0xab;
    // Byte 31 is written first and byte 0 last.
    const std::string text = "ab" + std::string(60, '0') + "01";
    EXPECT_EQ(EncodeHash(hash), text);
    EXPECT_EQ(DecodeHash(text), hash);
    EXPECT_EQ(DecodeHash("AB" + std::string(60, '0') + "01"), hash);
    for (const std::string& bad : { text.substr(2), text + "00", "zz" + text.substr(2), std::string() })
        EXPECT_FALSE(DecodeHash(bad)) << bad;
}

TEST(CodecsTest, Base16IsEvenLengthHexOnly)
{
    // Empty text is a valid empty byte string, not a failure.
    EXPECT_EQ(DecodeBase16(""), std::vector<std::uint8_t> {});
    EXPECT_EQ(DecodeBase16("00fFa0"), (std::vector<std::uint8_t> { 0x00, 0xff, 0xa0 }));
    for (const char* bad : { "0", "0x01", "0g", "01 02" })
        EXPECT_FALSE(DecodeBase16(bad)) << bad;
}

} // namespace codecs_test
