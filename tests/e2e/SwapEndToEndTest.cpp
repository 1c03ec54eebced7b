/*
 * Puts a scripted order-book client in the taker's place against a running maker wallet, so that a
 * swap request can carry terms chosen by the test. For each row of a table it places a fresh
 * order, has the client accept it and the maker approve it, sends the request, then checks the
 * maker's live swap, the decline relayed back and the stored swap. One maker and one client
 * connection serve all rows, so the waits must tell this row's events from those of earlier rows.
 * The taker wallet only lends its addresses.
 */
#include "SwapEndToEndFixture.h"

#include "support/OrderBookTestClient.h"
#include "support/OrderFlow.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace swap_end_to_end_test {

using namespace kalvren::test::e2e;

// A client accepts the maker's order through the book and sends a request whose expiries no
// swap may run with (its addresses are a real wallet's, so only the expiries are wrong): expired
// or out of range, or leaving the maker too little time before beta expires or between the two
// expiries to learn the secret and redeem alpha. Each is declined with its own order, and the
// maker's wallet moves nothing.
TEST_F(SwapEndToEndTest, AHostileRequestWithBadExpiriesIsDeclined)
{
    const Holdings makerBefore = testbed->HoldingsOf(maker_);
    kalvren::test::OrderBookTestClient hostile;
    ASSERT_TRUE(hostile.Open(testbed->OrderServer().Port()));
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    struct Case {
        const char* name;
        std::int64_t alphaExpiry;
        std::int64_t betaExpiry;
    };
    // Most rows break a single bound and keep the other expiry plausible. With beta at now + 3000,
    // 50 minutes ahead, alpha still follows it by 7200 seconds, so only beta's lead is short. The
    // 32-bit row would shrink to 5 if it were cut to 32 bits.
    const Case cases[] = {
        { "beta expired", now + 21600, now - 60 },
        { "beta expires within the minimum lock", now + 21600, now + 100 },
        { "alpha expires with beta", now + 10800, now + 10800 },
        { "alpha expires before beta", now + 3600, now + 10800 },
        { "alpha beyond 32 bits", (std::int64_t { 1 } << 32) + 5, now + 10800 },
        { "beta five minutes ahead and alpha five minutes after it", now + 600, now + 300 },
        { "beta expires within the hour", now + 3000 + 7200, now + 3000 },
        { "alpha expires within two hours of beta", now + 10800 + 3600, now + 10800 },
        { "beta beyond two days", now + 49 * 3600 + 7200, now + 49 * 3600 },
        { "alpha beyond four days", now + 97 * 3600, now + 10800 },
    };
    const nlohmann::json& taker = taker_->Accounts();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string id = orderflow::Place(*maker_, kalvren::test::MakeBookOrder("0.01", "0.5"));
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(hostile.AwaitNewOrder(id));
        // Taken before the request goes out, because the count still includes the acceptances of
        // earlier rows; only a higher count proves this one.
        const int accepted = maker_->Count("accepted");
        hostile.RequestAsSelf("accept_order",
            { { "order_id", id }, { "network_identity", { { "type", "ipv4" }, { "id", "10.0.0.1" } } } });
        ASSERT_TRUE(maker_->WaitFor([&] { return maker_->Count("accepted") > accepted; }));
        orderflow::Approve(*maker_, id);

        GenericP2pMessage request = NewMessage(kalvren::peertopeer::protocol::swap_request);
        auto& terms = *request.mutable_swap_request();
        terms.set_order_id(id);
        terms.set_alpha_expiry(each.alphaExpiry);
        terms.set_beta_expiry(each.betaExpiry);
        terms.set_alpha_utc_time_secs(now);
        // Derived from the same expiry, so the duration and the expiry agree and the row's bad
        // value is not masked by a mismatch between them.
        terms.set_alpha_timelock_duration_secs(each.alphaExpiry - now);
        terms.set_alpha_wallet_refund_identity(taker.at("BTC").at("address").get<std::string>());
        terms.set_alpha_htlc_refund_identity(taker.at("BTC").at("htlc").get<std::string>());
        terms.set_beta_wallet_redeem_identity(taker.at("ETH").at("address").get<std::string>());
        terms.set_beta_htlc_redeem_identity(taker.at("ETH").at("htlc").get<std::string>());
        terms.set_secret_hash(std::string(64, 'a'));
        // Marks where this row's messages begin, so that the wait below is not met by an earlier
        // row's decline.
        const std::size_t relayed = hostile.RelayedMessages().size();
        hostile.SendPeerMessage(maker_->Uuid(), request);

        ASSERT_TRUE(maker_->AwaitSwap(id, [](const Swap& swap) { return swap.error_state; }));
        std::optional<GenericP2pMessage> decline;
        ASSERT_TRUE(hostile.AwaitMethod("transient", relayed));
        ASSERT_TRUE(kalvren::test::SpinUntil(
            [&] {
                // The first transient message need not be the decline, so the whole list is
                // searched again on each turn, matching on the order id.
                for (const GenericP2pMessage& message : hostile.RelayedMessages()) {
                    if (message.has_swap_decline() && message.swap_decline().order_id() == id)
                        decline = message;
                }
                return decline.has_value();
            },
            std::chrono::seconds(10)));
        EXPECT_EQ(decline->swap_decline().reason(), Swap::kInvalidTermsReason);
        const std::optional<Swap> stored = maker_->StoredSwap(id);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->error_state);
        // The request carried a hash of 64 characters, so an empty one here shows it was not
        // stored.
        EXPECT_TRUE(stored->communication.secret_hash.empty()) << "no term of the request was taken";
        EXPECT_TRUE(stored->beta_blockchain_state.fund.tx.empty());
    }
    EXPECT_EQ(testbed->HoldingsOf(maker_), makerBefore) << "the maker's wallet moved nothing";
}

} // namespace swap_end_to_end_test
