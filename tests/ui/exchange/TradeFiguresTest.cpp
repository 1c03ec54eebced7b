/*
 * Checks the figures shown for a trade: the amount got for a spend at two market prices, and the
 * text of a balance. The first test runs a table of inputs through GetAmountAtPrices; the second
 * changes one balance step by step, so each expectation depends on the assignments before it.
 */
#include "exchange/TradeFigures.h"

#include "currency/CurrencyCatalogue.h"

#include <gtest/gtest.h>

#include <limits>

namespace trade_figures_test {

using kalvren::core::chains::AccountKind;
using kalvren::exchange::BalanceText;
using kalvren::exchange::GetAmountAtPrices;

TEST(TradeFiguresTest, TheGetAmountAtMarketPricesIsAFiniteDecimalOrNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The amount is spend * spendPrice / getPrice, rounded to at most digits places without
    // trailing zeros: 0.5 * 30000 / 2000 gives 7.5, and 1 * 1 / 2 at 0 digits goes up to 1.
    const struct {
        const char* spend;
        double spendPrice;
        double getPrice;
        int digits;
        // Empty means no amount can be given, which differs from "0", the valid result of a zero
        // spend price.
        std::optional<QString> amount;
    } cases[] = {
        { "0.5", 30000, 2000, 8, QString("7.5") },
        { "1.2345678", 2000, 1, 6, QString("2469.1356") },
        { "2", 1, 3, 8, QString("0.66666667") },
        { "1", 1, 2, 0, QString("1") },
        { "1", 0, 2000, 8, QString("0") },
        // A get price of 0 (or none at all) never makes "inf" or "nan".
        { "1", 30000, 0, 8, std::nullopt },
        { "1", 30000, -1, 8, std::nullopt },
        { "1", 30000, nan, 8, std::nullopt },
        { "1", inf, 2000, 8, std::nullopt },
        { "", 30000, 2000, 8, std::nullopt },
        { "abc", 30000, 2000, 8, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.spend) + " at " + std::to_string(c.spendPrice) + "/" + std::to_string(c.getPrice));
        const auto amount = GetAmountAtPrices(c.spend, c.spendPrice, c.getPrice, c.digits);
        EXPECT_EQ(amount, c.amount) << amount.value_or("nothing").toStdString();
    }
}

TEST(TradeFiguresTest, BalanceTextsOfEachAccountKind)
{
    const auto& btc = *kalvren::core::GetCurrencyUnitFromCode("BTC");
    const auto& eth = *kalvren::core::GetCurrencyUnitFromCode("ETH");
    kalvren::core::api::Balance balance;
    // Bitcoin adds both parts: 150000000 - 50000000 = 100000000 of the smallest units, or 1 BTC at
    // 8 places.
    balance.confirmed = 150000000;
    balance.unconfirmed = -50000000;
    EXPECT_EQ(BalanceText(balance, AccountKind::Bitcoin, btc), "1 BTC");
    // Ether and tokens show their unconfirmed amount alone.
    balance.unconfirmed = int256_t("500000000000000000");
    EXPECT_EQ(BalanceText(balance, AccountKind::Ether, eth), "0.5 ETH");
    // Cut down to the places every screen shows, never rounded up: no more than is held.
    balance.unconfirmed = int256_t("123456789123456789");
    // Rounding to six places would give 0.123457.
    EXPECT_EQ(BalanceText(balance, AccountKind::Ether, eth), "0.123456 ETH");
    // A default-constructed unit gives a bare "0", even though the balance is not zero.
    EXPECT_EQ(BalanceText(balance, AccountKind::Ether, kalvren::core::api::CurrencyUnit()), "0");
}

} // namespace trade_figures_test
