/*
 * Checks the three ways a number becomes text. FormatAmount takes an integer count of smallest
 * units and divides it by the unit's scale, while FormatDecimal and FormatDecimalDown take a
 * decimal value as it is. The first two round to the digits asked for and the third cuts
 * downwards, so they are not interchangeable. Zeros at the end of the fraction are dropped in all
 * three.
 */
#include "currency/AmountText.h"
#include "currency/Catalogues.h"

#include <gtest/gtest.h>

namespace amount_text_test {

namespace catalogue = kalvren::core::catalogue;

// 2^256 - 1, the largest uint256_t. A double keeps about 16 of its 78 digits, so a detour through
// one would show in the rows that expect the full tail.
const char* kMaxUint256 = "115792089237316195423570985008687907853269984665640564039457584007913129639935";

TEST(AmountTextTest, FormatsAmountsInWholeCoins)
{
    const auto& btc = catalogue::Testnet()[0];
    const auto& eth = catalogue::Testnet()[1];
    const auto& usdt = catalogue::Testnet()[3];
    struct Case {
        const kalvren::core::api::CurrencyUnit& unit;
        const char* amount;
        int digits;
        const char* text;
    };
    // Digits of -1 keep all the decimals of the unit: 2350 / 10^8 = 0.00002350, written 0.0000235.
    // With 8 digits, 6000000000 / 10^18 = 0.000000006 rounds to 0.00000001 and 0.000000004 to 0.
    const Case cases[] = {
        { btc, "0", -1, "0" },
        { btc, "1", -1, "0.00000001" },
        { eth, "1", -1, "0.000000000000000001" },
        { usdt, "1", -1, "0.000001" },
        { btc, "100000000", -1, "1" },
        { btc, "2350", -1, "0.0000235" },
        { btc, "150000000", -1, "1.5" },
        { btc, "1000000000", -1, "10" }, // zeros before the point stay
        { eth, "1", 8, "0" },
        { eth, "6000000000", 8, "0.00000001" }, // rounded, not cut
        { eth, "4000000000", 8, "0" },
        { btc, "123456789", 2, "1.23" },
        { btc, "199999999", 0, "2" },
        { btc, "149999999", 0, "1" },
        { btc, kMaxUint256, -1, "1157920892373161954235709850086879078532699846656405640394575840079131.29639935" },
        { eth, kMaxUint256, -1, "115792089237316195423570985008687907853269984665640564039457.584007913129639935" },
        { usdt, kMaxUint256, 2, "115792089237316195423570985008687907853269984665640564039457584007913129.64" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(kalvren::core::FormatAmount(uint256_t(c.amount), c.unit, c.digits), c.text)
            << c.amount << " " << c.unit.code.toStdString() << " " << c.digits;
}

TEST(AmountTextTest, UnitWithoutScaleFormatsAsZero)
{
    // A default unit has a scale of 0, which nothing can be divided by, so even the largest amount
    // must come out as "0".
    const kalvren::core::api::CurrencyUnit none;
    for (const char* amount : { "0", "1", kMaxUint256 })
        for (int digits : { -1, 0, 8 })
            EXPECT_EQ(kalvren::core::FormatAmount(uint256_t(amount), none, digits), "0") << amount << " " << digits;
}

TEST(AmountTextTest, FormatsDecimals)
{
    struct Case {
        const char* value;
        int digits;
        const char* text;
    };
    // Here -1 acts like 0 digits, unlike in FormatAmount: 1234.5678 becomes 1235. A negative value
    // that rounds to zero loses its sign, so "-0" never appears, and a half goes up to 1 rather
    // than to the even 0.
    const Case cases[] = {
        { "0", 6, "0" },
        { "400", 6, "400" },
        { "0.07", 6, "0.07" },
        { "0.0000001", 6, "0" },
        { "-0.0000001", 6, "0" },
        { "-2.5", 3, "-2.5" },
        { "1234.5678", -1, "1235" },
        { "0.5", 0, "1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(kalvren::core::FormatDecimal(float100_t(c.value), c.digits), c.text) << c.value << " " << c.digits;
}

// Cut down, never rounded up: a balance shown is never more than the one held, also where
// rounding would carry into the integral part.
TEST(AmountTextTest, CutsDecimalsDownToTheirDigits)
{
    struct Case {
        const char* value;
        int digits;
        const char* text;
    };
    // Rounding would turn 0.99999999999 into 1 at 8 digits; the cut leaves 0.99999999. Down means
    // towards the smaller number, not towards zero: -0.0000001 becomes -0.000001.
    const Case cases[] = {
        { "0.8733187", 6, "0.873318" },
        { "8.748755698", 6, "8.748755" },
        { "0.8733187", 8, "0.8733187" },
        { "0.99999999999", 8, "0.99999999" },
        { "9.9999999", 6, "9.999999" },
        { "0.0000009", 6, "0" },
        { "1234.999", 0, "1234" },
        { "1234.999", -1, "1234" },
        { "2", 6, "2" },
        { "0", 8, "0" },
        { "0.000000000000000001", 18, "0.000000000000000001" },
        { "115792089237316195423570985008687907853269984665640564039457.584007913129639935", 18,
            "115792089237316195423570985008687907853269984665640564039457.584007913129639935" },
        { "-0.0000001", 6, "-0.000001" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(kalvren::core::FormatDecimalDown(float100_t(c.value), c.digits), c.text) << c.value << " " << c.digits;
}

} // namespace amount_text_test
