#include "common/HexText.h"
#include "common/Numbers.h"

#include <gtest/gtest.h>

namespace hex_text_test {

using kalvren::common::IntToHex;
using kalvren::common::ReverseHexByteOrder;

TEST(HexTextTest, IntToHex)
{
    struct Case {
        std::int64_t value;
        int bytes;
        bool bigEndian;
        const char* expected;
    };
    const Case cases[] = {
        { 6699, 4, true, "00001a2b" },
        { 6699, 4, false, "2b1a0000" },
        { 0, 4, true, "00000000" },
        { 0, 4, false, "00000000" },
        { 5, -1, true, "05" },
        { 0x123, -1, true, "0123" },
        { 0x123456789, 4, true, "0123456789" }, // nine digits: one more byte, never cut
        { 0x123456789, 4, false, "8967452301" },
        { 1700021600, 4, false, "60455465" }, // a lock time as the Bitcoin script takes it
        { 1700010800, 4, true, "65541b30" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntToHex(c.value, c.bytes, c.bigEndian), c.expected) << c.value << " " << c.bytes;

    EXPECT_EQ(IntToHex(uint256_t(500000), 32, true), std::string(58, '0') + "07a120");
    const uint256_t largest = ~uint256_t(0);
    EXPECT_EQ(IntToHex(largest, 32, true), std::string(64, 'f'));
    EXPECT_EQ(IntToHex(uint256_t("0xABCDEF"), 4, true), "00abcdef");
}

TEST(HexTextTest, ReverseHexByteOrder)
{
    const std::pair<const char*, const char*> cases[] = {
        { "1a2b3c", "3c2b1a" },
        { "0X1a2b", "0x2b1a" },
        { "0x1a2b", "0x2b1a" },
        { "", "" },
        { "0x", "0x" },
        { "ab", "ab" },
    };
    for (const auto& [hex, reversed] : cases)
        EXPECT_EQ(ReverseHexByteOrder(hex), reversed) << hex;
}

} // namespace hex_text_test
