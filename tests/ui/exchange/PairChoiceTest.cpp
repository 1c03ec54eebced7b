#include "exchange/PairChoice.h"

#include <gtest/gtest.h>

namespace pair_choice_test {

using kalvren::exchange::ChooseGetSide;

TEST(PairChoiceTest, GetSideNeverOffersTheHaveCurrencyAndKeepsItsChoiceWhenItCan)
{
    const QStringList accounts { "Bitcoin", "Ethereum", "Tether USD" };
    const struct {
        const char* have;
        const char* previousGet;
        QStringList names;
        int row;
    } cases[] = {
        // The start: nothing chosen on the Get side yet.
        { "Bitcoin", "", { "Ethereum", "Tether USD" }, 0 },
        { "Bitcoin", "Tether USD", { "Ethereum", "Tether USD" }, 1 },
        // Have takes the Get currency: Get falls back to the first remaining one.
        { "Ethereum", "Ethereum", { "Bitcoin", "Tether USD" }, 0 },
        { "Tether USD", "Tether USD", { "Bitcoin", "Ethereum" }, 0 },
        // Names match exactly, case included.
        { "Bitcoin", "ethereum", { "Ethereum", "Tether USD" }, 0 },
    };
    for (const auto& c : cases) {
        const auto choice = ChooseGetSide(accounts, c.have, c.previousGet);
        EXPECT_EQ(choice.names, c.names) << c.have << " / " << c.previousGet;
        EXPECT_EQ(choice.row, c.row) << c.have << " / " << c.previousGet;
    }
}

TEST(PairChoiceTest, ASingleCurrencyLeavesTheGetSideEmpty)
{
    const auto choice = ChooseGetSide({ "Bitcoin" }, "Bitcoin", "Bitcoin");
    EXPECT_TRUE(choice.names.isEmpty());
    EXPECT_EQ(choice.row, -1);
}

} // namespace pair_choice_test
