#include "wallet/AccountFundsReader.h"

#include <gtest/gtest.h>

// Which Bitcoin HTLC transactions a swap-ability check must be able to build, by this party's
// role and the side of the order Bitcoin is on.
namespace bitcoin_swap_steps_test {

using kalvren::wallet::BitcoinSwapSteps;
using kalvren::wallet::Role;
using kalvren::wallet::StepsForBitcoin;

TEST(BitcoinSwapStepsTest, ByRoleAndSide)
{
    struct Case {
        Role role;
        bool bitcoinIsAlpha;
        bool fund;
        bool refund;
        bool redeem;
    };
    const Case cases[] = {
        { Role::Taker, true, true, true, true },
        { Role::Taker, false, false, false, true },
        { Role::Maker, false, true, true, false },
        { Role::Maker, true, false, false, true },
        { static_cast<Role>(0), true, false, false, false },
        { static_cast<Role>(0), false, false, false, false },
        { static_cast<Role>(3), true, false, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.role) << (c.bitcoinIsAlpha ? " alpha" : " beta"));
        const BitcoinSwapSteps steps = StepsForBitcoin(c.role, c.bitcoinIsAlpha);
        EXPECT_EQ(steps.alpha, c.bitcoinIsAlpha);
        EXPECT_EQ(steps.fund, c.fund);
        EXPECT_EQ(steps.refund, c.refund);
        EXPECT_EQ(steps.redeem, c.redeem);
    }
}

} // namespace bitcoin_swap_steps_test
