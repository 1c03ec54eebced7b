/*
 * Checks that comparing two orders looks at their nested members as well as the top-level ones.
 * The test changes one member of a fresh sample at a time and expects the comparison to fail,
 * naming the member if it does not. A new member of Order needs a row in the table to be covered.
 */
#include "orderservice/Order.h"

#include <gtest/gtest.h>

#include <functional>

namespace order_equality_test {

using namespace kalvren::orderservice::order;
using kalvren::orderservice::network_identity::NetworkIdentityType;

// The beta chain id and the taker must be present here: two changes in the table reset them, and
// another writes through the taker.
Order SampleOrder()
{
    Order order;
    order.id = "order-1";
    order.alpha_asset.name = "BTC";
    order.alpha_asset.nominal_amount = "0.5";
    order.beta_asset.ledger.chain_id = 5;
    order.maker.id = "{maker}";
    order.maker.network_identity = { NetworkIdentityType::order_service, "{maker}" };
    Participant taker;
    taker.id = "{taker}";
    order.taker = taker;
    return order;
}

TEST(OrderEqualityTest, EveryMemberCounts)
{
    EXPECT_TRUE(Order() == Order());
    EXPECT_TRUE(SampleOrder() == SampleOrder());
    using Change = std::function<void(Order&)>;
    // Each change has to give a value the sample does not hold. The empty ledger network is one,
    // as a present empty string differs from an absent optional.
    const std::pair<const char*, Change> changes[] = {
        { "id", [](Order& o) { o.id = "order-2"; } },
        { "valid_until", [](Order& o) { o.valid_until = 1; } },
        { "is_accepted", [](Order& o) { o.is_accepted = true; } },
        { "is_swapping", [](Order& o) { o.is_swapping = true; } },
        { "alpha ledger name", [](Order& o) { o.alpha_asset.ledger.name = "Bitcoin"; } },
        { "alpha ledger network", [](Order& o) { o.alpha_asset.ledger.network = ""; } },
        { "beta chain id", [](Order& o) { o.beta_asset.ledger.chain_id.reset(); } },
        { "alpha name", [](Order& o) { o.alpha_asset.name = "ETH"; } },
        { "beta amount", [](Order& o) { o.beta_asset.nominal_amount = "1"; } },
        { "maker id", [](Order& o) { o.maker.id = "{other}"; } },
        { "maker identity type", [](Order& o) { o.maker.network_identity.type = NetworkIdentityType::ipv4; } },
        { "maker identity id", [](Order& o) { o.maker.network_identity.id = "{other}"; } },
        { "taker absent", [](Order& o) { o.taker.reset(); } },
        { "taker id", [](Order& o) { o.taker->id = "{other}"; } },
    };
    for (const auto& [what, change] : changes) {
        Order changed = SampleOrder();
        change(changed);
        // Comparing both ways round also catches an equality that looks at the taker just when its
        // left side has one.
        EXPECT_FALSE(changed == SampleOrder()) << what;
        EXPECT_FALSE(SampleOrder() == changed) << what;
    }
}

} // namespace order_equality_test
