/*
 * Checks how many digits an amount may have before and after the point, for the currencies of both
 * networks' catalogues and for the null unit.
 */
#include "currency/AmountDigits.h"
#include "currency/Catalogues.h"

#include <gtest/gtest.h>

namespace amount_digits_test {

namespace catalogue = kalvren::core::catalogue;

TEST(AmountDigitsTest, EachCurrencyKeepsItsDecimalsAndTheIntegralDigitsItsChainHolds)
{
    struct Case {
        const char* code;
        int integral;
        int fractional;
    };
    // The last three rows add up to 77 digits: 2^256 - 1 has 78, so a 77-digit number of smallest
    // units fits into 256 bits whatever its digits are.
    const Case cases[] = {
        { "BTC", 8, 8 },
        { "ETH", 59, 18 },
        { "QOV", 59, 18 },
        { "USDT", 71, 6 },
    };
    for (const auto* units : { &catalogue::Testnet(), &catalogue::Mainnet() }) {
        for (const auto& c : cases) {
            const auto unit = std::find_if(units->begin(), units->end(), [&](const auto& u) { return u.code == c.code; });
            ASSERT_NE(unit, units->end()) << c.code;
            const auto digits = kalvren::core::GetAmountDigits(*unit);
            EXPECT_EQ(digits.integral, c.integral) << c.code;
            EXPECT_EQ(digits.fractional, c.fractional) << c.code;
        }
    }
    const auto none = kalvren::core::GetAmountDigits(catalogue::NullUnit());
    EXPECT_EQ(none.integral + none.fractional, 0);
}

} // namespace amount_digits_test
