/*
 * Checks that two currency units are equal only if their members are, with parents compared by
 * what they hold rather than by address.
 */
#include "currency/CurrencyUnit.h"
#include "currency/CurrencyCatalogue.h"

#include <gtest/gtest.h>

#include <functional>

namespace currency_unit_test {

using kalvren::core::GetCurrencyUnitFromCode;
using kalvren::core::api::CurrencyUnit;

TEST(CurrencyUnitTest, EqualityComparesEveryMemberAndTheParentChain)
{
    const CurrencyUnit& ether = *GetCurrencyUnitFromCode("ETH");
    const CurrencyUnit& token = *GetCurrencyUnitFromCode("USDT");
    EXPECT_TRUE(token == CurrencyUnit(token));
    EXPECT_TRUE(CurrencyUnit() == CurrencyUnit());
    EXPECT_FALSE(ether == token);

    using Change = std::function<void(CurrencyUnit&)>;
    // Each entry alters one member of a USDT copy, so a member left out of the comparison makes
    // its own entry fail. A member added to CurrencyUnit needs an entry here.
    const std::pair<const char*, Change> changes[] = {
        { "name case", [](CurrencyUnit& u) { u.name = u.name.toLower(); } },
        { "asset name", [](CurrencyUnit& u) { u.asset_name += "x"; } },
        { "code", [](CurrencyUnit& u) { u.code = "USDC"; } },
        { "decimals", [](CurrencyUnit& u) { u.decimals += 1; } },
        { "scale", [](CurrencyUnit& u) { u.scale += 1; } },
        { "retry minutes", [](CurrencyUnit& u) { u.unconfirmed_timeout_minutes += 1; } },
        { "no parent", [](CurrencyUnit& u) { u.parent = nullptr; } },
    };
    for (const auto& [what, change] : changes) {
        CurrencyUnit changed = token;
        change(changed);
        // Both orders are tried because with "no parent" the null pointer is once on the left and
        // once on the right.
        EXPECT_FALSE(changed == token) << what;
        EXPECT_FALSE(token == changed) << what;
    }

    // Parents are compared by value, up the chain.
    CurrencyUnit parentCopy = ether;
    // A second copy at another address: comparing the parent pointers would call the two tokens
    // different.
    CurrencyUnit otherParentCopy = ether;
    CurrencyUnit first = token;
    CurrencyUnit second = token;
    first.parent = &parentCopy;
    second.parent = &otherParentCopy;
    EXPECT_TRUE(first == second);
    // Reaches the second token through its parent pointer; the token's own members stay the same.
    otherParentCopy.unconfirmed_timeout_minutes = 1;
    EXPECT_FALSE(first == second);
}

} // namespace currency_unit_test
