#pragma once

// Whole swaps between two wallet processes, each with its own data folder and key file, on real
// local chains: the bcoin regtest node behind the test Electrum server, ganache with the test
// token behind the test explorer, and the order-book server program.
#include "history/AddressHistoryEntry.h"
#include "swaps/Swap.h"

#include "support/OrderBookTestClient.h"
#include "support/HistoryBalance.h"
#include "support/OrderFlow.h"
#include "support/SwapTestbed.h"

#include "generic-p2p-message.pb.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kalvren::test::e2e {

using kalvren::peertopeer::Swap;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using kalvren::test::Holdings;
using kalvren::test::SwapTestbed;
using kalvren::test::SwapWallet;
namespace orderflow = kalvren::test::orderflow;

// What each wallet holds before a test.
inline constexpr std::uint64_t kSatoshiFunded = 10000000;
inline const uint256_t kWeiFunded("2000000000000000000");
inline const uint256_t kTokenUnitsFunded("1000000000");

inline GenericP2pMessage NewMessage(kalvren::peertopeer::protocol::MessageType type)
{
    GenericP2pMessage message;
    message.set_message_id(QUuid::createUuid().toString().toStdString());
    message.set_message_type(type);
    return message;
}

// What the order trades: `alphaAmount` of `alpha`, which the taker pays, for `betaAmount` of
// `beta`, which the maker pays.
struct Trade {
    const char* name;
    const char* alpha;
    const char* alphaAmount;
    const char* beta;
    const char* betaAmount;
};

inline constexpr Trade kBtcForEth { "BtcForEth", "BTC", "0.01", "ETH", "0.5" };
inline constexpr Trade kEthForBtc { "EthForBtc", "ETH", "0.5", "BTC", "0.01" };
inline constexpr Trade kBtcForUsdt { "BtcForUsdt", "BTC", "0.01", "USDT", "100" };
inline constexpr Trade kUsdtForBtc { "UsdtForBtc", "USDT", "100", "BTC", "0.01" };

// Names the trade in test output.
inline void PrintTo(const Trade& trade, std::ostream* out) { *out << trade.name; }

inline kalvren::orderservice::order::Order OrderOf(const Trade& trade)
{
    kalvren::orderservice::order::Order order = kalvren::test::MakeBookOrder(trade.alphaAmount, trade.betaAmount);
    order.alpha_asset.name = trade.alpha;
    order.beta_asset.name = trade.beta;
    return order;
}

// How a swap ended for the money: each party got the other's amount, or its own back.
enum class Outcome { Swapped, Refunded };

inline bool StateAtLeast(const Swap& swap, Swap::State state) { return swap.state >= state; }

// Whether the party has applied a report of the peer with that action; a swap keeps the
// actions it applied under its own role.
inline bool Applied(const Swap& swap, kalvren::peertopeer::protocol::SwapDataActionType action)
{
    const auto applied = swap.processed_actions.find(static_cast<std::int32_t>(swap.role));
    return applied != swap.processed_actions.end() && applied->second.count(action) > 0;
}

class SwapEndToEndTest : public ::testing::Test {
protected:
    // Seconds past both expiries, as the parties count them, the way the chains count them too.
    static constexpr std::int64_t kPastBetaRefund = 10800 + 2 * Swap::kRefundDelaySecs;
    static constexpr std::int64_t kPastAlphaRefund = 21600 + 2 * Swap::kRefundDelaySecs;
    // Beyond the throttle of the redeem scan, and beyond the resend time of the messages.
    static constexpr std::int64_t kScanThrottleSecs = 301;
    static constexpr std::int64_t kResendSecs = 31;
    static constexpr qint64 kStoredPollMs = 100;
    static constexpr int kLogLinesShown = 20;

    static void SetUpTestSuite() { testbed = std::make_unique<SwapTestbed>(); }
    static void TearDownTestSuite() { testbed.reset(); }

    void SetUp() override
    {
        for (SwapWallet* wallet : { &maker_, &taker_ }) {
            ASSERT_NO_THROW(testbed->Start(*wallet));
            testbed->Fund(*wallet, kSatoshiFunded, kWeiFunded, kTokenUnitsFunded);
        }
    }

    // Notes both wallets' holdings and runs the order flow until both swaps are ready for
    // deploy; the order's id.
    std::string StartSwap(const Trade& trade)
    {
        makerBefore_ = testbed->HoldingsOf(maker_);
        takerBefore_ = testbed->HoldingsOf(taker_);
        return orderflow::Handshake(*maker_, *taker_, OrderOf(trade));
    }

    // The wallet's stored swap, which a restarted wallet has before it announces anything.
    static std::optional<Swap> Stored(const SwapWallet& wallet, const std::string& id) { return wallet->StoredSwap(id); }

    // Mines until the stored swap of the wallet satisfies `predicate`. The stored swaps are
    // asked for a few times a second, not on every turn of the wait: each answer is a round trip
    // to the wallet process that carries all its swaps.
    template <typename Predicate>
    static bool AwaitStored(const SwapWallet& wallet, const std::string& id, Predicate predicate,
        std::chrono::milliseconds timeout = std::chrono::seconds(120))
    {
        QElapsedTimer sinceAsked;
        bool held = false;
        return testbed->AwaitMining(
            [&] {
                if (held || (sinceAsked.isValid() && !sinceAsked.hasExpired(kStoredPollMs)))
                    return held;
                sinceAsked.start();
                const std::optional<Swap> swap = Stored(wallet, id);
                held = swap && predicate(*swap);
                return held;
            },
            timeout);
    }

    static bool Finished(const Swap& swap) { return swap.IsFinishedState(); }

    // The stored swap's state and its last log entries, for the message of a failed wait.
    static std::string Describe(const SwapWallet& wallet, const std::string& id)
    {
        const std::optional<Swap> swap = Stored(wallet, id);
        if (!swap)
            return "no stored swap";
        std::string text = swap->GetStateString() + (swap->error_state ? " (error)" : "");
        const std::size_t shown = std::min<std::size_t>(swap->logs.size(), 6);
        for (auto entry = swap->logs.end() - static_cast<std::ptrdiff_t>(shown); entry != swap->logs.end(); ++entry)
            text += "\n  " + entry->GetLog().toStdString();
        // The processor's own account of its last passes: what a step ran into is written there;
        // the observer's, of the requests to the Ethereum node and explorer; the node's, of the
        // Ethereum transactions the swap noted.
        return text + "\nlast lines of its swaps.log:\n" + wallet->LogTail(QStringLiteral("swaps.log"), kLogLinesShown)
            + "\nlast lines of its ethereumobserver.log:\n"
            + wallet->LogTail(QStringLiteral("ethereumobserver.log"), kLogLinesShown) + "\n"
            + testbed->DescribeEtherTransactions(*swap);
    }

    // Both parties' stored swaps, described as above.
    std::string DescribeBoth(const std::string& id) const
    {
        return "taker: " + Describe(taker_, id) + "\nmaker: " + Describe(maker_, id);
    }

    // Both wallets' swaps ended as a completed trade.
    void ExpectBothFinishedSwapped(const std::string& id)
    {
        const std::optional<Swap> maker = Stored(maker_, id);
        const std::optional<Swap> taker = Stored(taker_, id);
        ASSERT_TRUE(maker && taker);
        EXPECT_EQ(maker->state, Swap::State::Finished) << maker->GetStateString();
        EXPECT_EQ(taker->state, Swap::State::Finished) << taker->GetStateString();
        EXPECT_FALSE(maker->error_state);
        EXPECT_FALSE(taker->error_state);
        EXPECT_TRUE(taker->IsBetaRedeemed());
        EXPECT_TRUE(maker->IsAlphaRedeemed());
    }

    // Every unit each wallet held before the swap is where the outcome puts it: moved by the
    // traded amounts when the trade went through, less the fees of every transaction the
    // wallet's swap record holds (Bitcoin's in BTC, the Ethereum chain's in ETH).
    void ExpectAccounted(const std::string& id, Outcome outcome)
    {
        while (testbed->MinePending()) {
        }
        const struct {
            const SwapWallet& wallet;
            const Holdings& before;
            bool taker;
        } parties[] = { { maker_, makerBefore_, false }, { taker_, takerBefore_, true } };
        for (const auto& party : parties) {
            SCOPED_TRACE(party.taker ? "taker" : "maker");
            const std::optional<Swap> swap = Stored(party.wallet, id);
            ASSERT_TRUE(swap);
            Holdings expected = party.before;
            if (outcome == Outcome::Swapped) {
                const auto& paid = party.taker ? swap->alpha_asset : swap->beta_asset;
                const auto& got = party.taker ? swap->beta_asset : swap->alpha_asset;
                expected.Of(paid.name) -= SwapTestbed::BaseUnits(paid.name, paid.nominal_amount);
                expected.Of(got.name) += SwapTestbed::BaseUnits(got.name, got.nominal_amount);
            }
            const SwapTestbed::Fees fees = testbed->FeesOf(*swap);
            expected.btc -= fees.btc;
            expected.eth -= fees.eth;
            EXPECT_EQ(testbed->HoldingsOf(party.wallet), expected);
        }
    }

    // Each party's history, as its wallet reads it from the chains, shows every transaction mined,
    // and each swap step on the side it concerns: the payer's funding as sent to the HTLC, the
    // redeemer's redeem as received from it, both of the traded amount (a Bitcoin redeem less
    // its fee), each labelled as what it is: an Ether HTLC is a contract the funding created and
    // the redeem consumed; a token transfer and a Bitcoin output name the HTLC address alone.
    void ExpectHistoriesShowTheSwap(const std::string& id)
    {
        while (testbed->MinePending()) {
        }
        const std::optional<Swap> maker = Stored(maker_, id);
        const std::optional<Swap> taker = Stored(taker_, id);
        ASSERT_TRUE(maker && taker);
        const kalvren::core::AddressHistory makerHistory = maker_->History();
        const kalvren::core::AddressHistory takerHistory = taker_->History();
        for (const auto* history : { &makerHistory, &takerHistory }) {
            for (const auto& entry : *history)
                EXPECT_TRUE(entry.mined) << Describe(entry);
        }
        // Alpha: the taker funds, the maker redeems; beta the other way round.
        ExpectSwapStep(HtlcSide::Alpha, *taker, takerHistory, *maker, makerHistory);
        ExpectSwapStep(HtlcSide::Beta, *maker, makerHistory, *taker, takerHistory);
        ExpectHistorySumsToHoldings(maker_, makerHistory);
        ExpectHistorySumsToHoldings(taker_, takerHistory);
    }

    // The wallet's history of each asset adds up to what it holds on the chain: every
    // transaction that moved its coins is listed, each send with the fee it paid.
    static void ExpectHistorySumsToHoldings(const SwapWallet& wallet, const kalvren::core::AddressHistory& history)
    {
        const Holdings held = testbed->HoldingsOf(wallet);
        const struct {
            const char* code;
            unsigned decimals;
            uint256_t holding;
        } assets[] = { { "BTC", 8, held.btc }, { "ETH", 18, held.eth }, { "USDT", 6, held.usdt } };
        for (const auto& asset : assets) {
            SCOPED_TRACE(asset.code);
            EXPECT_EQ(kalvren::test::HistoryBalance(history, asset.code, asset.decimals), asset.holding);
        }
    }

    enum class HtlcSide { Alpha, Beta };

    static std::string Describe(const kalvren::core::AddressHistoryEntry& entry)
    {
        std::string text = entry.tx_hash + (entry.direction ? " sent " : " received ") + entry.amount + " "
            + entry.currency_name + " from";
        for (const auto& address : entry.from.value_or(std::vector<std::string> {}))
            text += " [" + address + "]";
        text += " to";
        for (const auto& address : entry.to.value_or(std::vector<std::string> {}))
            text += " [" + address + "]";
        return text + (entry.mined ? " mined" : " not mined");
    }

    static std::string Lower(std::string text)
    {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    }

    static void ExpectSwapStep(HtlcSide side, const Swap& payer, const kalvren::core::AddressHistory& payerHistory,
        const Swap& redeemer, const kalvren::core::AddressHistory& redeemerHistory)
    {
        const bool alpha = side == HtlcSide::Alpha;
        SCOPED_TRACE(alpha ? "alpha side" : "beta side");
        const auto& asset = alpha ? payer.alpha_asset : payer.beta_asset;
        const auto& funded = alpha ? payer.alpha_blockchain_state : payer.beta_blockchain_state;
        const auto& redeemed = alpha ? redeemer.alpha_blockchain_state : redeemer.beta_blockchain_state;
        std::string htlc;
        std::visit([&](const auto& location) { htlc = Lower(location.htlc_address); }, funded.htlc_location);
        ASSERT_FALSE(htlc.empty());
        const bool ether = asset.name == "ETH";
        const std::vector<std::string> funding = ether
            ? std::vector<std::string> { kalvren::core::kContractCreationMarker, htlc }
            : std::vector<std::string> { htlc };
        const std::vector<std::string> payout = ether
            ? std::vector<std::string> { kalvren::core::kContractConsumptionMarker, htlc }
            : std::vector<std::string> { htlc };
        const auto lowered = [](std::vector<std::string> list) {
            for (auto& item : list)
                item = Lower(item);
            return list;
        };
        const auto find = [&](const kalvren::core::AddressHistory& history, const std::string& hash, bool sent,
                              const std::vector<std::string>& counterpart) {
            return std::find_if(history.begin(), history.end(), [&](const auto& entry) {
                const auto& named = sent ? entry.to : entry.from;
                return entry.tx_hash == hash && entry.direction == sent && entry.currency_name == asset.name && named
                    && lowered(*named) == lowered(counterpart);
            });
        };
        const auto describeAll = [](const kalvren::core::AddressHistory& history) {
            std::string text;
            for (const auto& entry : history)
                text += "\n  " + Describe(entry);
            return text;
        };

        const auto fund = find(payerHistory, funded.fund.tx, true, funding);
        ASSERT_NE(fund, payerHistory.end()) << "funding " << funded.fund.tx << " of the payer:" << describeAll(payerHistory);
        EXPECT_EQ(fund->amount, asset.nominal_amount);

        const auto redeem = find(redeemerHistory, redeemed.redeem.tx, false, payout);
        ASSERT_NE(redeem, redeemerHistory.end())
            << "redeem " << redeemed.redeem.tx << " of the redeemer:" << describeAll(redeemerHistory);
        if (asset.name == "BTC")
            EXPECT_LT(SwapTestbed::BaseUnits("BTC", redeem->amount), SwapTestbed::BaseUnits("BTC", asset.nominal_amount));
        else
            EXPECT_EQ(redeem->amount, asset.nominal_amount);
    }

    // An honest run tells neither party of an error: every notice they posted is information
    // or a warning.
    void ExpectNoErrorNotices() const
    {
        for (const SwapWallet* party : { &maker_, &taker_ }) {
            SCOPED_TRACE(party == &maker_ ? "maker" : "taker");
            for (const nlohmann::json& notice : (*party)->All("notice"))
                EXPECT_NE(notice.value("level", std::string()), "error") << notice.value("text", std::string());
        }
    }

    // Starts the killed wallet again on its data folder, lets what it lost with its process be
    // sent again once its resend time has come, and expects the trade to complete with every
    // unit accounted for.
    void ExpectCompletedAfterRestart(SwapWallet& victim, const std::string& id)
    {
        ASSERT_NO_THROW(testbed->Start(victim));
        testbed->JumpTime(kResendSecs, { &maker_, &taker_ });
        // Either party may be the one that stalls, the one that was not killed as well.
        ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << DescribeBoth(id);
        ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << DescribeBoth(id);
        ExpectBothFinishedSwapped(id);
        ExpectAccounted(id, Outcome::Swapped);
    }

    // The maker is gone for good once the taker has started funding: the taker's time-lock
    // check fails at the beta expiry, and after the alpha expiry it takes its coins back. The
    // maker, back after both expiries, fails its swap too, having funded nothing.
    void ExpectTakerRefundedWhenTheMakerNeverFunds(const std::string& id)
    {
        ASSERT_TRUE(taker_->WaitFor(
            [&] {
                const std::optional<Swap> swap = taker_->LastSwap(id);
                return swap && StateAtLeast(*swap, Swap::State::Funding);
            },
            std::chrono::seconds(90)));
        maker_->Kill();
        ASSERT_TRUE(AwaitStored(taker_, id, [](const Swap& swap) { return swap.alpha_blockchain_state.fund.tx_conf > 0; }));
        testbed->JumpTime(kPastAlphaRefund, { &taker_ });
        ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
        ASSERT_NO_THROW(testbed->Start(maker_));
        ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);

        const std::optional<Swap> taker = Stored(taker_, id);
        const std::optional<Swap> maker = Stored(maker_, id);
        ASSERT_TRUE(taker && maker);
        EXPECT_EQ(taker->state, Swap::State::Error) << taker->GetStateString();
        EXPECT_TRUE(taker->IsAlphaRefunded());
        EXPECT_EQ(maker->state, Swap::State::Error) << maker->GetStateString();
        EXPECT_TRUE(maker->beta_blockchain_state.fund.tx.empty());
        ExpectAccounted(id, Outcome::Refunded);
    }

    static void StopProcessor(const SwapWallet& wallet)
    {
        const int before = wallet->Count("processor-stopped");
        wallet->Command({ { "command", "stop-processor" } });
        ASSERT_TRUE(wallet->WaitFor([&] { return wallet->Count("processor-stopped") > before; }));
    }

    static void StartProcessor(const SwapWallet& wallet) { wallet->Command({ { "command", "start-processor" } }); }

    static inline std::unique_ptr<SwapTestbed> testbed;
    SwapWallet maker_;
    SwapWallet taker_;
    Holdings makerBefore_;
    Holdings takerBefore_;
};

} // namespace kalvren::test::e2e
