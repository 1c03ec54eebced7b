/*
 * Checks which of two currencies is the base and which the quote, and the exchange rate that
 * follows. GetRoles settles the roles from the two codes, and the rate is the quote amount divided
 * by the base amount, so the order in which a caller passes the two sides does not matter. Amounts
 * arrive as text and may be malformed; then there is no rate and its text is empty. The order
 * functions do the same with an order's two assets.
 */
#include "currency/CurrencyPair.h"

#include <gtest/gtest.h>

namespace currency_pair_test {

namespace currencypair = kalvren::core::currencypair;
using kalvren::orderservice::order::Order;

TEST(CurrencyPairTest, RolesFollowThePairTableInEitherOrder)
{
    using Roles = std::optional<std::pair<int, int>>;
    struct Case {
        const char* codeA;
        const char* codeB;
        // Positions of the base and of the quote among the two codes: USDT, BTC gives (1, 0), as
        // BTC at position 1 is the base. Empty when the two do not form a pair.
        Roles roles;
    };
    const Case cases[] = {
        { "BTC", "USDT", std::make_pair(0, 1) },
        { "USDT", "BTC", std::make_pair(1, 0) },
        { "ETH", "BTC", std::make_pair(0, 1) },
        { "BTC", "ETH", std::make_pair(1, 0) },
        { "ETH", "USDT", std::make_pair(0, 1) },
        { "USDT", "ETH", std::make_pair(1, 0) },
        { "BTC", "BTC", std::nullopt },
        { "BTC", "QOV", std::nullopt },
        { "btc", "USDT", std::nullopt },
        { "", "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(currencypair::GetRoles(c.codeA, c.codeB), c.roles) << c.codeA << "/" << c.codeB;
}

TEST(CurrencyPairTest, RateIsTheQuoteAmountPerBaseCoin)
{
    struct Case {
        const char* codeA;
        const char* amountA;
        const char* codeB;
        const char* amountB;
        const char* text; // "" when there is no rate
    };
    // 200 / 0.5 = 400 whichever side comes first, and 25 / 0.001 = 25000 with an exponent. A base
    // amount of zero gives no rate, as it would be the divisor, while a quote amount of zero is a
    // valid rate of 0. "inf" and "nan" are refused although float parsers commonly accept them.
    const Case cases[] = {
        { "BTC", "0.5", "USDT", "200", "1 BTC = 400 USDT" },
        { "USDT", "200", "BTC", "0.5", "1 BTC = 400 USDT" },
        { "ETH", "10", "BTC", "0.7", "1 ETH = 0.07 BTC" },
        { "BTC", "0.7", "ETH", "10", "1 ETH = 0.07 BTC" },
        { "ETH", "3", "USDT", "1000", "1 ETH = 333.333333 USDT" },
        { "ETH", "10000000", "BTC", "1", "1 ETH = 0 BTC" }, // 0.0000001 shows as 0
        { "BTC", "1e-3", "USDT", "25", "1 BTC = 25000 USDT" },
        { "BTC", "0", "USDT", "200", "" },
        { "BTC", "0.000", "USDT", "200", "" },
        { "BTC", "0.5", "USDT", "0", "1 BTC = 0 USDT" },
        { "BTC", "abc", "USDT", "200", "" },
        { "BTC", "0.5", "USDT", "null", "" },
        { "BTC", "", "USDT", "200", "" },
        { "BTC", "0,5", "USDT", "200", "" },
        { "BTC", "inf", "USDT", "200", "" },
        { "BTC", "0.5", "USDT", "nan", "" },
        { "BTC", "0.5", "QOV", "200", "" },
        { "BTC", "0.5", "BTC", "200", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(currencypair::GetExchangeRateString(c.codeA, c.amountA, c.codeB, c.amountB, 6), c.text)
            << c.codeA << " " << c.amountA << " / " << c.codeB << " " << c.amountB;
        // Text and value must agree on whether there is a rate: a rate that rounds to 0 still has
        // a value.
        EXPECT_EQ(currencypair::GetExchangeRate(c.codeA, c.amountA, c.codeB, c.amountB).has_value(), *c.text != '\0');
    }
}

TEST(CurrencyPairTest, RateHoldsOneBaseCoinAndTheQuotePrice)
{
    const auto rate = currencypair::GetExchangeRate("USDT", "200", "BTC", "0.5");
    ASSERT_TRUE(rate);
    // The base comes first in the result even though the quote was passed first.
    EXPECT_EQ(rate->first, currencypair::AmountWithCode(float100_t(1), "BTC"));
    EXPECT_EQ(rate->second, currencypair::AmountWithCode(float100_t(400), "USDT"));
}

TEST(CurrencyPairTest, OrderRateUsesItsTwoAssets)
{
    Order order;
    order.alpha_asset.name = "ETH";
    order.alpha_asset.nominal_amount = "10";
    order.beta_asset.name = "BTC";
    order.beta_asset.nominal_amount = "0.7";
    EXPECT_EQ(currencypair::GetOrderExchangeRateString(order, 6), "1 ETH = 0.07 BTC");
    // The digits limit the text only: 0.07 rounds to 0.1 here, while the rate read below is still
    // 0.07.
    EXPECT_EQ(currencypair::GetOrderExchangeRateString(order, 1), "1 ETH = 0.1 BTC");
    const auto rate = currencypair::GetOrderExchangeRate(order);
    ASSERT_TRUE(rate);
    // Built from text, because the double 0.07 is not exactly 0.07 and would not compare equal.
    EXPECT_EQ(rate->second.first, float100_t("0.07"));

    // An order with no assets filled in has no rate, and asking for one is not an error.
    EXPECT_FALSE(currencypair::GetOrderExchangeRate(Order()));
    EXPECT_EQ(currencypair::GetOrderExchangeRateString(Order(), 6), "");
}

} // namespace currency_pair_test
