#include "wallet/SwapRows.h"

#include "core/swaps/SwapSamples.h"
#include "swaps/Swap.h"

#include <gtest/gtest.h>

#include <string>

namespace swap_rows_test {

using kalvren::peertopeer::Swap;
using kalvren::peertopeer::SwapLog;
using kalvren::wallet::RowOf;
using kalvren::wallet::SwapRow;

Swap Traded(const std::string& alpha, const std::string& alphaAmount, const std::string& beta, const std::string& betaAmount)
{
    Swap swap;
    swap.id = "order-1";
    swap.role = Swap::Role::Taker;
    swap.state = Swap::State::Redeeming;
    swap.alpha_asset.name = alpha;
    swap.alpha_asset.nominal_amount = alphaAmount;
    swap.beta_asset.name = beta;
    swap.beta_asset.nominal_amount = betaAmount;
    return swap;
}

// What the lists show comes over whole: the swap's id, role and state, both sides' amounts in
// base units of their units, expiries and transactions, the rate and the step log.
TEST(SwapRowsTest, ARowCarriesWhatTheListsShowOfTheRecord)
{
    Swap swap = Traded("BTC", "0.015", "ETH", "0.5");
    swap.communication.alpha_expiry = 1700021600;
    swap.communication.beta_expiry = 1700010800;
    swap.communication.secret_plain = std::string(64, 'a');
    swap.alpha_blockchain_state.fund.tx = "alpha-fund";
    swap.alpha_blockchain_state.refund.tx = "alpha-refund";
    swap.beta_blockchain_state.fund.tx = "beta-fund";
    swap.beta_blockchain_state.redeem.tx = "beta-redeem";
    swap.AppendLog(SwapLog(SwapLog::Progress, "funded", {}, QDateTime::fromSecsSinceEpoch(1700000000)));

    const SwapRow row = RowOf(swap);
    EXPECT_EQ(row.id, "order-1");
    EXPECT_EQ(row.role, Swap::Role::Taker);
    EXPECT_EQ(row.state, Swap::State::Redeeming);
    ASSERT_TRUE(row.alpha.amount && row.beta.amount);
    EXPECT_EQ(row.alpha.amount->base_units, uint256_t(1500000));
    EXPECT_EQ(row.alpha.amount->unit.code, "BTC");
    EXPECT_EQ(row.beta.amount->base_units, uint256_t("500000000000000000"));
    EXPECT_EQ(row.beta.amount->unit.code, "ETH");
    EXPECT_EQ(row.alpha.expiry, 1700021600);
    EXPECT_EQ(row.beta.expiry, 1700010800);
    EXPECT_EQ((std::vector<std::string> { row.alpha.fund_tx, row.alpha.redeem_tx, row.alpha.refund_tx }),
        (std::vector<std::string> { "alpha-fund", "", "alpha-refund" }));
    EXPECT_EQ((std::vector<std::string> { row.beta.fund_tx, row.beta.redeem_tx, row.beta.refund_tx }),
        (std::vector<std::string> { "beta-fund", "beta-redeem", "" }));
    EXPECT_EQ(row.rate, "1 ETH = 0.03 BTC");
    EXPECT_EQ(row.logs, swap.logs);
    EXPECT_EQ(row.awaited, Swap::PeerAwaited::Nothing) << "terms not agreed";

    // Both sides funded and checked, and no permission yet: the row says what the taker awaits.
    swap.communication = kalvren::test::CompleteTerms();
    for (auto* fund : { &swap.alpha_blockchain_state.fund, &swap.beta_blockchain_state.fund }) {
        fund->tx_conf = 1;
        fund->verified = true;
    }
    swap.beta_blockchain_state.redeem.tx.clear();
    swap.alpha_blockchain_state.refund.tx.clear();
    EXPECT_EQ(RowOf(swap).awaited, Swap::PeerAwaited::RedeemAllowed);
}

// The book's texts come from other users: what is no amount of a known unit gives no amount on
// its side and no rate, whatever the other side holds.
TEST(SwapRowsTest, WhatIsNoAmountGivesNoAmountAndNoRate)
{
    struct Case {
        const char* name;
        const char* asset;
        std::string amount;
    };
    const Case cases[] = {
        { "unknown asset", "DOGE", "0.5" },
        { "the null unit", "null", "0.5" },
        { "an exponent", "ETH", "1e80" },
        { "a sign", "ETH", "-1" },
        { "no number", "ETH", "null" },
        { "beyond 256 bits", "ETH", "1" + std::string(80, '0') },
    };
    for (const Case& c : cases) {
        const SwapRow row = RowOf(Traded("BTC", "0.015", c.asset, c.amount));
        EXPECT_TRUE(row.alpha.amount) << c.name;
        EXPECT_FALSE(row.beta.amount) << c.name;
        EXPECT_EQ(row.rate, "") << c.name;
    }
}

} // namespace swap_rows_test
