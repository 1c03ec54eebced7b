/*
 * Drives a taker and a maker record through the swap handshake in one process, handing each side's
 * message object straight to the other. The normal path is CreateSwapRequest on the taker,
 * SwapRequestReceived and CreateSwapAccept on the maker, then SwapAcceptReceived on the taker; a
 * decline puts its receiver into the error state. The tests judge a step by its outcome, the error
 * flag, the newest log entry and the contracts left behind. Tests that loop over cases use copies
 * or new records as receivers, so one case can't affect the next.
 */
#include "HtlcAccounts.h"
#include "SwapSamples.h"

#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace swap_handshake_test {

using kalvren::peertopeer::Swap;
using kalvren::peertopeer::SwapLog;
using kalvren::test::kCreated;
using Outcome = Swap::HandshakeOutcome;

class SwapHandshakeTest : public ::testing::Test {
protected:
    static Swap New(Swap::Role role)
    {
        const auto identities = role == Swap::Role::Taker ? kalvren::test::TakerIdentities() : kalvren::test::MakerIdentities();
        return *Swap::Create(kalvren::test::AcceptedOrder(), identities, role);
    }

    // Members are built in this order, so the clock already stands at kCreated when the two swaps
    // below are created.
    kalvren::test::ManualClock clock { kCreated };
    kalvren::test::HtlcAccounts accounts;
    Swap taker = New(Swap::Role::Taker);
    Swap maker = New(Swap::Role::Maker);
};

TEST_F(SwapHandshakeTest, RequestAndAcceptCompleteTheSameTermsAndContractsOnBothSides)
{
    const auto request = taker.CreateSwapRequest();
    EXPECT_EQ(request.order_id(), "order-42");
    EXPECT_EQ(request.secret_hash(), taker.communication.secret_hash);
    // Alpha locks for 6 h and beta for 3 h, so beta runs out first with 3 h to spare.
    EXPECT_EQ(request.alpha_expiry(), kCreated + 21600);
    EXPECT_EQ(request.beta_expiry(), kCreated + 10800);
    EXPECT_EQ(request.alpha_htlc_refund_identity(), taker.communication.alpha_htlc_refund_identity);
    // The search covers the whole serialized message, so a secret copied into any field would
    // show. An empty secret would be found at position 0 and fail as well.
    EXPECT_EQ(request.SerializeAsString().find(taker.communication.secret_plain), std::string::npos)
        << "the secret never leaves the taker";

    ASSERT_EQ(maker.SwapRequestReceived(request, accounts.Builder()), Outcome::Agreed);
    EXPECT_TRUE(maker.communication.Valid());
    EXPECT_FALSE(maker.error_state);
    ASSERT_EQ(maker.logs.size(), 4u);
    EXPECT_TRUE(maker.logs[1].GetLog().startsWith("Taker swap refund time: "));
    EXPECT_TRUE(maker.logs[2].GetLog().startsWith("Maker swap refund time: "));
    EXPECT_EQ(maker.logs[3].GetLog(), "UTC time check passed");

    // The clock moves on before the accept is made, yet beta_utc_time_secs is still kCreated: the
    // accept carries a time the maker recorded earlier, not the moment of sending.
    clock.AdvanceSecs(20);
    const auto accept = maker.CreateSwapAccept();
    EXPECT_EQ(accept.order_id(), "order-42");
    EXPECT_EQ(accept.beta_utc_time_secs(), kCreated);
    ASSERT_EQ(taker.SwapAcceptReceived(accept, accounts.Builder()), Outcome::Agreed);
    EXPECT_EQ(taker.logs.back().GetLog(), "UTC time check passed");

    // The maker has no secret, so it is cleared on a copy before all other terms are compared.
    auto takerTerms = taker.communication;
    takerTerms.secret_plain.clear();
    EXPECT_EQ(takerTerms, maker.communication);
    EXPECT_EQ(taker.alpha_htlc_construction_data, maker.alpha_htlc_construction_data);
    EXPECT_EQ(taker.beta_htlc_construction_data, maker.beta_htlc_construction_data);
    // Building the code again from the construction data shows that the contracts are the right
    // ones, and not just equal on both sides.
    EXPECT_EQ(taker.alpha_contract, accounts.Btc().GetHtlcContractCode(taker.alpha_htlc_construction_data));
    EXPECT_EQ(taker.beta_contract, accounts.Eth().GetHtlcContractCode(taker.beta_htlc_construction_data));
    EXPECT_EQ(taker.alpha_contract, maker.alpha_contract);
    EXPECT_EQ(taker.beta_contract, maker.beta_contract);
}

// The peer's clock may be 300 s off either way; one second more fails the swap with the
// failure entry and no contracts.
TEST_F(SwapHandshakeTest, ThePeersClockMayBeFiveMinutesOff)
{
    for (const std::int64_t offset : { -301, -300, 300, 301 }) {
        SCOPED_TRACE(offset);
        const bool passes = std::abs(offset) <= 300;
        {
            auto request = taker.CreateSwapRequest();
            request.set_alpha_utc_time_secs(kCreated + offset);
            auto receiver = maker;
            EXPECT_EQ(receiver.SwapRequestReceived(request, accounts.Builder()), passes ? Outcome::Agreed : Outcome::Refused);
            EXPECT_EQ(receiver.error_state, !passes);
            EXPECT_EQ(receiver.alpha_contract.empty(), !passes);
            EXPECT_EQ(receiver.logs.back().GetLog(),
                passes ? "UTC time check passed" : "UTC time check failed. Swap won't continue");
            EXPECT_EQ(receiver.logs.back().GetState(), passes ? SwapLog::Progress : SwapLog::Problem);
        }
        {
            // The fixture's maker hasn't taken a request, as a copy did that above, but its accept
            // still has all the taker needs.
            auto accept = maker.CreateSwapAccept();
            accept.set_beta_utc_time_secs(kCreated + offset);
            auto receiver = taker;
            EXPECT_EQ(receiver.SwapAcceptReceived(accept, accounts.Builder()), passes ? Outcome::Agreed : Outcome::Refused);
            EXPECT_EQ(receiver.error_state, !passes);
            EXPECT_EQ(receiver.logs.back().GetLog(),
                passes ? "UTC time check passed" : "Swap accept failed. Swap won't continue");
        }
    }
}

TEST_F(SwapHandshakeTest, AWalletWithoutACurrencyOfTheOrderRefusesTheSwap)
{
    // The order needs BTC and ETH. Without BTC the maker refuses, and the log gets the clock
    // check's text although the time is right: that text also stands for a request refused for
    // another cause.
    ASSERT_EQ(maker.SwapRequestReceived(taker.CreateSwapRequest(), accounts.Builder({ "ETH" })), Outcome::Refused);
    EXPECT_TRUE(maker.error_state);
    EXPECT_EQ(maker.logs.back().GetLog(), "UTC time check failed. Swap won't continue");
    EXPECT_TRUE(maker.alpha_contract.empty());
    EXPECT_TRUE(maker.beta_contract.empty());

    auto request = taker.CreateSwapRequest();
    // The fixture's maker is in the error state by now, so a new one has to make the accept.
    auto agreed = New(Swap::Role::Maker);
    ASSERT_EQ(agreed.SwapRequestReceived(request, accounts.Builder()), Outcome::Agreed);
    ASSERT_EQ(taker.SwapAcceptReceived(agreed.CreateSwapAccept(), accounts.Builder({ "BTC" })), Outcome::Refused);
    EXPECT_EQ(taker.logs.back().GetLog(), "Swap accept failed. Swap won't continue");
}

// Terms that pass the checks and still make no contract refuse the swap instead of throwing out
// of the handler.
TEST_F(SwapHandshakeTest, TermsNoContractCanBeBuiltFromRefuseTheSwap)
{
    const struct {
        const char* name;
        kalvren::orderservice::order::Order order;
        // When the request comes; its expiries are the usual ones from then, but for alpha's.
        std::int64_t now;
        std::int64_t alphaExpiry;
    } cases[] = {
        { "a token amount that is no number", kalvren::test::AcceptedOrder("BTC", "USDT", "0.01", "12,5"), kCreated,
            kCreated + 21600 },
        { "a Bitcoin lock time beyond 2^31 - 1", kalvren::test::AcceptedOrder(), 0x80000000ll - 21600, 0x80000000ll },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With the clock at the case's time, the clock and expiry checks pass and building the
        // contract is what fails. In the second case now is 2147462048, beta expires at 2147472848
        // and alpha at 2147483648, one above the largest signed 32-bit value.
        clock.SetSecs(c.now);
        auto receiver = *Swap::Create(c.order, kalvren::test::MakerIdentities(), Swap::Role::Maker);
        auto request = taker.CreateSwapRequest();
        request.set_alpha_utc_time_secs(c.now);
        request.set_beta_expiry(c.now + 10800);
        request.set_alpha_expiry(c.alphaExpiry);
        EXPECT_EQ(receiver.SwapRequestReceived(request, accounts.Builder()), Outcome::Refused);
        EXPECT_TRUE(receiver.error_state);
        EXPECT_EQ(receiver.logs.back().GetLog(), "UTC time check failed. Swap won't continue");
        // In the first case the bad amount is on beta's side, yet alpha's contract is empty too,
        // so no half pair is left.
        EXPECT_TRUE(receiver.alpha_contract.empty());
    }
}

// Terms right at the bounds that leave the maker time to learn the secret are taken as sent;
// the refusals one second beyond them are in the hostile-data table.
TEST_F(SwapHandshakeTest, TermsAreTakenAsSentWithinTheLimits)
{
    const struct {
        const char* name;
        std::int64_t beta;
        std::int64_t alpha;
    } cases[] = {
        { "the shortest lock and gap", kCreated + Swap::kMinimumLockSecs,
            kCreated + Swap::kMinimumLockSecs + Swap::kMinimumExpiryGapSecs },
        { "the longest locks", kCreated + Swap::kMaximumLockSecs, kCreated + Swap::kMaximumAlphaLockSecs },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = taker.CreateSwapRequest();
        // The duration is kept in step with the expiry. In the shortest case beta is kCreated +
        // 3600 and alpha kCreated + 10800, a duration of 10800.
        request.set_alpha_timelock_duration_secs(c.alpha - kCreated);
        request.set_alpha_expiry(c.alpha);
        request.set_beta_expiry(c.beta);
        Swap receiver = maker;
        ASSERT_EQ(receiver.SwapRequestReceived(request, accounts.Builder()), Outcome::Agreed);
        EXPECT_EQ(receiver.communication.alpha_timelock_duration_secs, c.alpha - kCreated);
        EXPECT_EQ(receiver.communication.alpha_expiry, c.alpha);
        EXPECT_EQ(receiver.communication.beta_expiry, c.beta);
    }
}

TEST_F(SwapHandshakeTest, ADeclineCarriesItsReasonIntoThePeersLog)
{
    const auto decline = maker.CreateSwapDecline(Swap::kRequestFailedReason);
    EXPECT_EQ(decline.order_id(), "order-42");
    EXPECT_EQ(decline.reason(), "UTC time check failed. Swap won't continue");
    taker.SwapDeclineReceived(decline);
    EXPECT_TRUE(taker.error_state);
    EXPECT_EQ(taker.logs.back().GetLog(), "UTC time check failed. Swap won't continue");
    EXPECT_EQ(taker.logs.back().GetState(), SwapLog::Problem);

    // The character takes two bytes in UTF-8, so 5000 of them make 10000 bytes, and the sender
    // doesn't shorten the reason.
    const auto longReason = maker.CreateSwapDecline(QString(5000, QChar(0x00e9)));
    EXPECT_EQ(longReason.reason().size(), 10000u) << "UTF-8 on the wire";
    maker.SwapDeclineReceived(longReason);
    // The receiver cuts at 200 characters, not bytes, so no two-byte character is split.
    EXPECT_EQ(maker.logs.back().GetLog(), QString(200, QChar(0x00e9))) << "a peer's text is kept short in the log";
}

} // namespace swap_handshake_test
