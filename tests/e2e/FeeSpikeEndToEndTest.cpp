#include "SwapEndToEndFixture.h"

#include "crypto/Hex.h"
#include "support/Ganache.h"
#include "support/RegtestKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace fee_spike_end_to_end_test {

using namespace kalvren::test::e2e;
using kalvren::peertopeer::BlockchainState;
using kalvren::peertopeer::StepProgress;

// What the chain asks of a claim while it waits for its block.
enum class Market {
    // Blocks take whatever the mempool holds; the base fee stays where the node keeps it.
    Ordinary,
    // Bitcoin: blocks hold only what pays kSpikeSatPerKvB. Ether: the base fee rises block after
    // block past the claim's price.
    Spike,
    // Ether: the base fee jumps past the claim's price for a block, the node drops the claim,
    // and the base fee falls back.
    Dropped,
};

// The swap's shape: whose claim waits, and when.
enum class Shape {
    // The taker's redeem of beta goes out at the estimate while the secret is still its own.
    RedeemOfBeta,
    // The taker's redeem of beta goes out some 1,970 s before the beta expiry, just outside its
    // margin; the maker's redeem of alpha with the secret then waits.
    LateRedeemOfAlpha,
    // The taker never redeems; the maker's refund of beta, after the beta expiry, waits.
    RefundOfBeta,
    // Ether: the taker's redeem of beta goes out outside its margin and the node drops it; the
    // maker, who saw it, redeems alpha inside the taker's margin: the taker must still redeem.
    RedeemDroppedThenInsideTheMargin,
    // Bitcoin: the maker's refund of beta after the beta expiry is raced by the taker's late
    // redeem with the secret, paying `lateSatPerVbyte`: the maker ends with beta or alpha.
    RefundRacedByALateRedeem,
};

struct SpikeRow {
    const char* name;
    Trade trade;
    Shape shape;
    Market market;
    std::uint64_t lateSatPerVbyte = 0;
};

void PrintTo(const SpikeRow& row, std::ostream* out) { *out << row.name; }

// Miners during the spike take 300 sat/vB; the wallets' estimate stays ordinary.
constexpr std::uint64_t kSpikeSatPerKvB = 300000;
// The least any block takes: the minimum relay fee.
constexpr std::uint64_t kRelaySatPerKvB = 1000;
const uint256_t kGwei(1000000000);
// Base fees of the blocks from the claim's first on, gwei (the last one stays): each above the
// price the claim was re-priced to for it, the last below what it is re-priced to then.
const std::vector<std::uint64_t> kRisingBaseFees { 4, 12, 40 };
const std::vector<std::uint64_t> kDroppingBaseFees { 4, 1 };
constexpr std::size_t kMostEtherBlocks = 12;
constexpr std::int64_t kOutsideTheMarginSecs = Swap::kTakerRedeemMarginSecs + 170;
constexpr std::int64_t kInsideTheMarginSecs = Swap::kTakerRedeemMarginSecs - 800;

std::string Prefixed(const std::string& hash) { return hash.rfind("0x", 0) == 0 ? hash : "0x" + hash; }

std::uint64_t Quantity(const nlohmann::json& value)
{
    return value.is_number() ? value.get<std::uint64_t>() : std::stoull(value.get<std::string>(), nullptr, 0);
}

class FeeSpikeEndToEndTest : public SwapEndToEndTest, public ::testing::WithParamInterface<SpikeRow> {
protected:
    static void SetUpTestSuite() { testbed = std::make_unique<SwapTestbed>(kalvren::test::EthereumNode::Anvil); }

    // A row that failed mid-spike leaves ordinary chains to the next.
    void TearDown() override
    {
        testbed->Bitcoin().Node().SetMinerFeeRate(0);
        SettleTheBaseFee();
        testbed->HoldEtherBlocks(false);
    }

    // A block at the node's ordinary base fee: the latest block, which the wallets price from,
    // carries it, so that nothing they send next falls below the next block's base fee.
    static void SettleTheBaseFee()
    {
        testbed->Ethereum().Node().SetNextBlockBaseFee(kalvren::test::Ganache::kGasPrice);
        testbed->Ethereum().Node().MineBlocks(1);
    }

    static StepProgress& Progress(Swap& swap, const std::string& side, const std::string& step)
    {
        BlockchainState& state = side == "alpha" ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
        return step == "redeem" ? state.redeem : state.refund;
    }

    static std::string ClaimOf(const std::optional<Swap>& swap, const std::string& side, const std::string& step)
    {
        if (!swap)
            return {};
        Swap copy = *swap;
        return Progress(copy, side, step).tx;
    }

    // Waits, mining nothing, until the wallet's claim is sent and the chain's node holds it.
    static bool AwaitClaimSent(const SwapWallet& wallet, const std::string& id, const std::string& side,
        const std::string& step, bool bitcoin)
    {
        return wallet->WaitFor(
            [&] {
                const std::string claim = ClaimOf(wallet->LastSwap(id), side, step);
                if (claim.empty())
                    return false;
                if (!bitcoin)
                    return !testbed->Ethereum().Node().GetTransactionByHash(Prefixed(claim)).is_null();
                const std::vector<std::string> mempool = testbed->Bitcoin().Node().GetRawMempool();
                return std::find(mempool.begin(), mempool.end(), claim) != mempool.end();
            },
            std::chrono::seconds(90));
    }

    // The Bitcoin claim as mined: its fee against what the miners took at `minerSatPerKvB`, and
    // its versions; checks that it met its deadline within its budget.
    static void ExpectBitcoinClaimInTime(const Swap& swap, const std::string& side, const std::string& step,
        std::uint64_t minerSatPerKvB, std::int64_t deadline)
    {
        Swap copy = swap;
        const std::string mined = Progress(copy, side, step).tx;
        const std::vector<nlohmann::json> versions = swap.GetTxInfos(side, step);
        const auto note = std::find_if(versions.begin(), versions.end(),
            [&](const nlohmann::json& info) { return info.value("hash", std::string()) == mined; });
        ASSERT_NE(note, versions.end()) << "the mined claim is one the wallet noted";
        const nlohmann::json tx = testbed->Bitcoin().Node().RestGet("/tx/" + mined);
        ASSERT_TRUE(tx.is_object());
        const std::uint64_t fee = tx.at("fee").get<std::uint64_t>();
        const std::uint64_t vsize = Quantity(note->at("vsize"));
        const std::uint64_t least = std::max(minerSatPerKvB, kRelaySatPerKvB) * vsize / 1000;
        const auto& asset = side == "alpha" ? swap.alpha_asset : swap.beta_asset;
        const std::uint64_t budget = static_cast<std::uint64_t>(SwapTestbed::BaseUnits("BTC", asset.nominal_amount)) / 2;
        std::cout << "[fee spike] " << side << " " << step << ": paid " << fee << " sat for " << vsize
                  << " vB, least mined " << least << " sat, budget " << budget << " sat, " << versions.size() - 1
                  << " replacement(s), fees";
        for (const nlohmann::json& version : versions)
            std::cout << " " << Quantity(version.at("fee"));
        std::cout << std::endl;
        EXPECT_GE(fee, least);
        EXPECT_LE(fee, budget);
        EXPECT_LT(tx.at("time").get<std::int64_t>(), deadline) << "mined after its deadline";
        if (minerSatPerKvB == 0) {
            EXPECT_EQ(versions.size(), 1u) << "ordinary blocks take the first claim";
        } else {
            EXPECT_GE(versions.size(), 2u) << "the claim at the estimate was never replaced";
        }
    }

    // The Ether claim as mined: its fee against the base fee of its block, and its versions.
    static void ExpectEtherClaim(const Swap& swap, const std::string& side, const std::string& step, Market market)
    {
        Swap copy = swap;
        const std::string mined = Prefixed(Progress(copy, side, step).tx);
        kalvren::test::Ganache& node = testbed->Ethereum().Node();
        const nlohmann::json receipt = node.GetTransactionReceipt(mined);
        ASSERT_FALSE(receipt.is_null()) << mined;
        EXPECT_EQ(receipt.at("status"), "0x1");
        const uint256_t gasUsed(receipt.at("gasUsed").get<std::string>());
        const uint256_t paid = gasUsed * uint256_t(receipt.at("effectiveGasPrice").get<std::string>());
        const nlohmann::json block = node.Rpc("eth_getBlockByNumber", { receipt.at("blockNumber"), false });
        const uint256_t least = gasUsed * uint256_t(block.at("baseFeePerGas").get<std::string>());
        const std::vector<nlohmann::json> versions = swap.GetTxInfos(side, step);
        std::cout << "[fee spike] " << side << " " << step << ": paid " << paid << " wei, least mined " << least
                  << " wei, " << versions.size() - 1 << " replacement(s), gas prices";
        for (const nlohmann::json& version : versions)
            std::cout << " " << version.value("gas_price", std::string("?"));
        std::cout << " wei" << std::endl;
        for (const nlohmann::json& version : versions)
            EXPECT_EQ(version.value("nonce", std::string()), versions.front().value("nonce", std::string()))
                << "one nonce for every version";
        const uint256_t firstPrice(versions.front().value("gas_price", std::string("0")));
        if (market == Market::Ordinary) {
            EXPECT_EQ(versions.size(), 1u) << "an ordinary base fee takes the first claim";
        } else if (market == Market::Dropped) {
            // Sent again once the node dropped it: raised where a block came meanwhile, as it was
            // where none had (the base fee had not moved).
            EXPECT_GE(versions.size(), 1u);
        } else if (market == Market::Spike && firstPrice >= kRisingBaseFees.back() * kGwei) {
            // Priced from a block of the rise already, above the highest base fee it reaches:
            // nothing held it back, and nothing was to be raised.
            EXPECT_EQ(versions.size(), 1u);
        } else {
            EXPECT_GE(versions.size(), 2u) << "the claim was never re-priced";
        }
    }

    // Mines Ether blocks one at a time, the base fee of each set before it, until the wallet's
    // claim is mined; after each block the wallet re-prices the claim for the next (or sends it
    // again once the node dropped it) before the next is mined.
    static void MoveTheBaseFee(const SwapWallet& wallet, const std::string& id, const std::string& side,
        const std::string& step, Market market)
    {
        kalvren::test::Ganache& node = testbed->Ethereum().Node();
        const std::vector<std::uint64_t>& fees = market == Market::Dropped ? kDroppingBaseFees : kRisingBaseFees;
        for (std::size_t block = 0; block < kMostEtherBlocks; ++block) {
            node.SetNextBlockBaseFee(fees[std::min(block, fees.size() - 1)] * kGwei);
            node.MineBlocks(1);
            const std::uint64_t number = Quantity(node.Rpc("eth_blockNumber"));
            const std::optional<Swap> swap = wallet->LastSwap(id);
            ASSERT_TRUE(swap);
            const std::vector<nlohmann::json> versions = swap->GetTxInfos(side, step);
            const bool mined = std::any_of(versions.begin(), versions.end(), [&](const nlohmann::json& version) {
                return !node.GetTransactionReceipt(Prefixed(version.value("hash", std::string()))).is_null();
            });
            if (mined) {
                SettleTheBaseFee();
                return;
            }
            if (market == Market::Dropped && block == 0)
                node.DropTransaction(Prefixed(ClaimOf(swap, side, step)));
            // Re-priced for the next block: a version noted at this block or later.
            ASSERT_TRUE(wallet->WaitFor(
                [&] {
                    const std::optional<Swap> swap = wallet->LastSwap(id);
                    const std::optional<nlohmann::json> last = swap ? swap->GetLastTxInfo(side, step) : std::nullopt;
                    return last && last->contains("block") && Quantity(last->at("block")) >= number;
                },
                std::chrono::seconds(60)))
                << "no version for block " << number << ": " << Describe(wallet, id);
        }
        FAIL() << "the claim was not mined in " << kMostEtherBlocks << " blocks: " << Describe(wallet, id);
    }

    // The wallet told the user of its raised claim once, in words that begin with `opening`.
    static void ExpectRaiseToldOnce(const SwapWallet& wallet, const std::string& opening)
    {
        int told = 0;
        for (const nlohmann::json& notice : wallet->All("notice")) {
            const std::string text = notice.value("text", std::string());
            if (text.find("fee was raised") == std::string::npos)
                continue;
            ++told;
            EXPECT_EQ(text.rfind(opening, 0), 0u) << text;
            EXPECT_EQ(notice.value("level", std::string()), "warning") << text;
        }
        EXPECT_EQ(told, 1);
    }

    void ExpectHistoriesAddUp()
    {
        for (const SwapWallet* wallet : { &maker_, &taker_ }) {
            SCOPED_TRACE(wallet == &maker_ ? "maker" : "taker");
            ExpectHistorySumsToHoldings(*wallet, (*wallet)->History());
        }
    }

    void Run(const SpikeRow& row);
    void RaceTheRefund(const SpikeRow& row, const std::string& id);
};

void FeeSpikeEndToEndTest::Run(const SpikeRow& row)
{
    const bool bitcoinBeta = row.trade.beta == std::string("BTC");
    const bool spike = row.market != Market::Ordinary;
    // Held at its own funding's confirmation, the taker neither verifies nor redeems beta until
    // the test lets it.
    const bool takerHeld = row.shape == Shape::RedeemOfBeta || row.shape == Shape::RefundRacedByALateRedeem;
    if (takerHeld)
        ASSERT_NO_THROW(taker_->HoldAt(Swap::State::FundSucceed));
    const std::string id = StartSwap(row.trade);
    ASSERT_FALSE(id.empty());
    if (!takerHeld) {
        ASSERT_TRUE(AwaitStored(taker_, id, [](const Swap& swap) { return swap.alpha_blockchain_state.fund.tx_conf > 0; }))
            << Describe(taker_, id);
        ASSERT_NO_FATAL_FAILURE(StopProcessor(taker_));
    }
    ASSERT_TRUE(AwaitStored(maker_, id, [](const Swap& swap) { return swap.beta_blockchain_state.fund.tx_conf > 0; }))
        << Describe(maker_, id);
    const Swap terms = *Stored(maker_, id);
    const std::int64_t betaExpiry = terms.communication.beta_expiry;
    const std::int64_t alphaExpiry = terms.communication.alpha_expiry;
    const std::int64_t betaRefund = betaExpiry + 2 * Swap::kRefundDelaySecs;
    const auto jumpTo = [](std::int64_t secs, const std::vector<SwapWallet*>& wallets) {
        const std::int64_t ahead = secs - testbed->Now();
        if (ahead > 0)
            testbed->JumpTime(ahead, wallets);
    };

    switch (row.shape) {
    case Shape::RedeemOfBeta:
        if (!bitcoinBeta && spike)
            testbed->HoldEtherBlocks(true);
        ASSERT_NO_THROW(taker_->ReleaseHold());
        ASSERT_TRUE(AwaitClaimSent(taker_, id, "beta", "redeem", bitcoinBeta)) << Describe(taker_, id);
        if (bitcoinBeta) {
            // The history lists the claim while it waits, before any raise replaces it.
            if (spike)
                ASSERT_NO_THROW(taker_->History());
            testbed->Bitcoin().Node().SetMinerFeeRate(spike ? kSpikeSatPerKvB : 0);
        } else if (spike) {
            ASSERT_NO_FATAL_FAILURE(MoveTheBaseFee(taker_, id, "beta", "redeem", row.market));
            testbed->HoldEtherBlocks(false);
        }
        ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
        ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
        ExpectBothFinishedSwapped(id);
        if (bitcoinBeta) {
            ExpectBitcoinClaimInTime(*Stored(taker_, id), "beta", "redeem", spike ? kSpikeSatPerKvB : 0, betaExpiry);
        } else {
            ExpectEtherClaim(*Stored(taker_, id), "beta", "redeem", row.market);
        }
        testbed->Bitcoin().Node().SetMinerFeeRate(0);
        ExpectAccounted(id, Outcome::Swapped);
        // An Ether claim raised is told the same way, its fee in ether.
        if (!bitcoinBeta && row.market == Market::Spike && Stored(taker_, id)->GetTxInfos("beta", "redeem").size() > 1)
            ExpectRaiseToldOnce(taker_, "Taker ETH redeem waits for a block: its fee was raised from ");
        if (bitcoinBeta && spike) {
            ExpectRaiseToldOnce(taker_, "Taker BTC redeem waits for a block: its fee was raised from ");
            // One row for the raised claim: the histories add up to the chains, after a restart too.
            ASSERT_NO_FATAL_FAILURE(ExpectHistoriesAddUp());
            for (SwapWallet* wallet : { &maker_, &taker_ })
                ASSERT_NO_THROW(testbed->Start(*wallet));
            ASSERT_NO_FATAL_FAILURE(ExpectHistoriesAddUp());
        }
        return;
    case Shape::LateRedeemOfAlpha:
        jumpTo(betaExpiry - kOutsideTheMarginSecs, { &maker_, &taker_ });
        StartProcessor(taker_);
        ASSERT_TRUE(AwaitClaimSent(maker_, id, "alpha", "redeem", true)) << Describe(maker_, id);
        testbed->Bitcoin().Node().SetMinerFeeRate(spike ? kSpikeSatPerKvB : 0);
        ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
        ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
        ExpectBothFinishedSwapped(id);
        ExpectBitcoinClaimInTime(*Stored(maker_, id), "alpha", "redeem", spike ? kSpikeSatPerKvB : 0, alphaExpiry);
        testbed->Bitcoin().Node().SetMinerFeeRate(0);
        ExpectAccounted(id, Outcome::Swapped);
        return;
    case Shape::RefundOfBeta: {
        testbed->HoldEtherBlocks(spike);
        jumpTo(betaRefund, { &maker_, &taker_ });
        ASSERT_TRUE(AwaitClaimSent(maker_, id, "beta", "refund", false)) << Describe(maker_, id);
        if (spike) {
            ASSERT_NO_FATAL_FAILURE(MoveTheBaseFee(maker_, id, "beta", "refund", row.market));
            testbed->HoldEtherBlocks(false);
        }
        ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
        const std::optional<Swap> maker = Stored(maker_, id);
        ASSERT_TRUE(maker);
        EXPECT_TRUE(maker->IsBetaRefunded()) << Describe(maker_, id);
        ExpectEtherClaim(*maker, "beta", "refund", row.market);
        jumpTo(alphaExpiry + 2 * Swap::kRefundDelaySecs, { &maker_, &taker_ });
        StartProcessor(taker_);
        ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
        EXPECT_TRUE(Stored(taker_, id)->IsAlphaRefunded());
        ExpectAccounted(id, Outcome::Refunded);
        return;
    }
    case Shape::RedeemDroppedThenInsideTheMargin: {
        jumpTo(betaExpiry - kOutsideTheMarginSecs, { &maker_, &taker_ });
        testbed->HoldEtherBlocks(true);
        StartProcessor(taker_);
        ASSERT_TRUE(AwaitClaimSent(taker_, id, "beta", "redeem", false)) << Describe(taker_, id);
        const std::string first = ClaimOf(taker_->LastSwap(id), "beta", "redeem");
        // The maker learns the secret from the redeem while the node holds it, as one who reads
        // the node's pool would: the taker's report names it before its block.
        ASSERT_TRUE(taker_->SendSwapData(id, kalvren::peertopeer::protocol::redeem_exec_action, true,
            nlohmann::json::object(), { { "redeem_tx", first } }));
        ASSERT_TRUE(maker_->WaitFor(
            [&] {
                const std::optional<Swap> swap = maker_->LastSwap(id);
                return swap && !swap->communication.secret_plain.empty();
            },
            std::chrono::seconds(90)))
            << Describe(maker_, id);
        // What is mined then is the taker's claim sent again.
        if (row.market == Market::Dropped)
            testbed->Ethereum().Node().DropTransaction(Prefixed(first));
        // Inside the taker's margin (one empty block mined while Ether blocks are held).
        jumpTo(betaExpiry - kInsideTheMarginSecs, { &maker_, &taker_ });
        ASSERT_TRUE(AwaitStored(maker_, id, [](const Swap& swap) { return swap.alpha_blockchain_state.redeem.tx_conf > 0; }))
            << Describe(maker_, id);
        testbed->HoldEtherBlocks(false);
        ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
        ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
        ExpectBothFinishedSwapped(id);
        ExpectEtherClaim(*Stored(taker_, id), "beta", "redeem", row.market);
        ExpectAccounted(id, Outcome::Swapped);
        return;
    }
    case Shape::RefundRacedByALateRedeem:
        ASSERT_NO_FATAL_FAILURE(RaceTheRefund(row, id));
        return;
    }
}

void FeeSpikeEndToEndTest::RaceTheRefund(const SpikeRow& row, const std::string& id)
{
    const bool spike = row.market != Market::Ordinary;
    const Swap funded = *Stored(maker_, id);
    const std::string secret = Stored(taker_, id)->communication.secret_plain;
    ASSERT_FALSE(secret.empty());
    const std::int64_t ahead = funded.communication.beta_expiry + 2 * Swap::kRefundDelaySecs - testbed->Now();
    // The refund is priced once the blocks that move the chain's median time past its lock time
    // are all mined: priced while they were, it would count them as blocks that passed it by.
    ASSERT_NO_FATAL_FAILURE(StopProcessor(maker_));
    testbed->JumpTime(ahead, { &maker_ });
    StartProcessor(maker_);
    ASSERT_TRUE(AwaitClaimSent(maker_, id, "beta", "refund", true)) << Describe(maker_, id);
    // The late redeem meets the refund at its first price: the maker re-prices only once it
    // goes on again, whatever the machine's speed.
    ASSERT_NO_FATAL_FAILURE(StopProcessor(maker_));
    const std::string refund = ClaimOf(maker_->LastSwap(id), "beta", "refund");
    testbed->Bitcoin().Node().SetMinerFeeRate(spike ? kSpikeSatPerKvB : 0);

    // The taker's key redeems beta late, with the public secret, to an address it never declared.
    const auto& location = std::get<BlockchainState::BtcLikeHtlcLocation>(funded.beta_blockchain_state.htlc_location);
    const kalvren::test::RegtestKey payee(0x5b);
    const auto payeeHolds = [&payee] {
        uint256_t holds = 0;
        for (const auto& coin : testbed->Bitcoin().Node().GetCoinsOfAddress(payee.WitnessAddress()))
            holds += uint256_t(coin.at("value").get<std::uint64_t>());
        return holds;
    };
    const uint256_t payeeBefore = payeeHolds();
    const std::uint64_t value = static_cast<std::uint64_t>(SwapTestbed::BaseUnits("BTC", row.trade.betaAmount));
    // A P2WSH redeem with its secret weighs some 140 vB.
    const std::uint64_t lateFee = row.lateSatPerVbyte * 140;
    const std::string late = taker_->RedeemBitcoinHtlc(location.txid, location.vout.value_or(-1), value,
        funded.beta_contract, secret, kalvren::crypto::EncodeHex(std::vector<std::uint8_t>(payee.hash.begin(), payee.hash.end())),
        lateFee);
    ASSERT_FALSE(late.empty());
    StartProcessor(maker_);

    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
    // The maker may be done (alpha redeemed) while both claims on beta still wait: the chain
    // settles them, the better-paying one first, once the spike is over.
    testbed->Bitcoin().Node().SetMinerFeeRate(0);
    while (testbed->MinePending()) {
    }
    // Both claims spend the one HTLC output: exactly one of them is in a block.
    const auto mined = [](const std::string& hash) {
        const nlohmann::json tx = testbed->Bitcoin().Node().RestGet("/tx/" + hash);
        return tx.is_object() && tx.value("height", -1) >= 0;
    };
    const std::optional<Swap> maker = Stored(maker_, id);
    ASSERT_TRUE(maker);
    const bool lateWon = mined(late);
    const std::vector<nlohmann::json> refunds = maker->GetTxInfos("beta", "refund");
    const bool refundWon = std::any_of(refunds.begin(), refunds.end(),
        [&](const nlohmann::json& version) { return mined(version.value("hash", std::string())); });
    EXPECT_NE(lateWon, refundWon);
    // A maker that took alpha with the secret the late redeem showed is done with its part then,
    // whichever claim on beta the chain took afterwards; one that did not must hold its refund.
    if (!maker->IsAlphaRedeemed())
        EXPECT_EQ(maker->IsBetaRefunded(), refundWon)
            << "the maker's record of beta: redeem " << maker->beta_blockchain_state.redeem.tx << ", refund "
            << maker->beta_blockchain_state.refund.tx << "\n" << Describe(maker_, id);
    EXPECT_TRUE(refundWon || maker->IsAlphaRedeemed()) << "the maker holds neither side";
    if (lateWon) {
        EXPECT_TRUE(maker->IsAlphaRedeemed()) << "the maker lost beta and did not take alpha";
    } else {
        ExpectBitcoinClaimInTime(*maker, "beta", "refund", spike ? kSpikeSatPerKvB : 0,
            funded.communication.beta_expiry + Swap::kRefundDelaySecs + 6 * 600);
    }
    std::cout << "[fee spike] late redeem at " << row.lateSatPerVbyte << " sat/vB " << (lateWon ? "won" : "lost")
              << "; the maker's first refund " << refund << ", versions " << maker->GetTxInfos("beta", "refund").size()
              << (maker->IsAlphaRedeemed() ? ", alpha redeemed" : "") << std::endl;

    // The maker: beta back or gone to the late redeem, alpha if it took it, less its fees.
    Holdings makerExpected = makerBefore_;
    if (!refundWon)
        makerExpected.Of(row.trade.beta) -= SwapTestbed::BaseUnits(row.trade.beta, row.trade.betaAmount);
    if (maker->IsAlphaRedeemed())
        makerExpected.Of(row.trade.alpha) += SwapTestbed::BaseUnits(row.trade.alpha, row.trade.alphaAmount);
    const SwapTestbed::Fees makerFees = testbed->FeesOf(*maker);
    makerExpected.btc -= makerFees.btc;
    makerExpected.eth -= makerFees.eth;
    EXPECT_EQ(testbed->HoldingsOf(maker_), makerExpected);
    // The held taker paid alpha; the address its late redeem paid got beta less that fee.
    const std::optional<Swap> taker = Stored(taker_, id);
    ASSERT_TRUE(taker);
    Holdings takerExpected = takerBefore_;
    takerExpected.Of(row.trade.alpha) -= SwapTestbed::BaseUnits(row.trade.alpha, row.trade.alphaAmount);
    const SwapTestbed::Fees takerFees = testbed->FeesOf(*taker);
    takerExpected.btc -= takerFees.btc;
    takerExpected.eth -= takerFees.eth;
    EXPECT_EQ(testbed->HoldingsOf(taker_), takerExpected);
    EXPECT_EQ(payeeHolds() - payeeBefore, lateWon ? uint256_t(value - lateFee) : uint256_t(0));
    taker_->Kill();
}

// A claim caught in a fee spike, or dropped by the node, beside the same swap under an ordinary
// market: it is re-priced until mined before its deadline within its budget, and every honest
// party ends with one side of the swap, every unit accounted for on the chains.
TEST_P(FeeSpikeEndToEndTest, EveryHonestPartyEndsWithOneSide)
{
    Run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Claims, FeeSpikeEndToEndTest,
    ::testing::Values(SpikeRow { "BitcoinRedeemOfBetaInASpike", kEthForBtc, Shape::RedeemOfBeta, Market::Spike },
        SpikeRow { "BitcoinRedeemOfBetaOrdinary", kEthForBtc, Shape::RedeemOfBeta, Market::Ordinary },
        SpikeRow { "BitcoinLateRedeemOfAlphaInASpike", kBtcForEth, Shape::LateRedeemOfAlpha, Market::Spike },
        SpikeRow { "BitcoinLateRedeemOfAlphaOrdinary", kBtcForEth, Shape::LateRedeemOfAlpha, Market::Ordinary },
        SpikeRow { "EtherRedeemOfBetaUnderARisingBaseFee", kBtcForEth, Shape::RedeemOfBeta, Market::Spike },
        SpikeRow { "EtherRedeemOfBetaOrdinary", kBtcForEth, Shape::RedeemOfBeta, Market::Ordinary },
        SpikeRow { "TokenRedeemOfBetaDropped", kBtcForUsdt, Shape::RedeemOfBeta, Market::Dropped },
        SpikeRow { "EtherRefundOfBetaDropped", kBtcForEth, Shape::RefundOfBeta, Market::Dropped },
        SpikeRow { "TokenRefundOfBetaUnderARisingBaseFee", kBtcForUsdt, Shape::RefundOfBeta, Market::Spike },
        SpikeRow { "TokenRefundOfBetaOrdinary", kBtcForUsdt, Shape::RefundOfBeta, Market::Ordinary },
        SpikeRow { "EtherRedeemDroppedThenTheMakerRedeemsInsideTheMargin", kBtcForEth,
            Shape::RedeemDroppedThenInsideTheMargin, Market::Dropped },
        SpikeRow { "EtherRedeemOutsideTheMarginOrdinary", kBtcForEth, Shape::RedeemDroppedThenInsideTheMargin,
            Market::Ordinary },
        SpikeRow { "BitcoinRefundOutbidByALateRedeemInASpike", kEthForBtc, Shape::RefundRacedByALateRedeem,
            Market::Spike, 700 },
        SpikeRow { "BitcoinRefundRaisedPastALateRedeemInASpike", kEthForBtc, Shape::RefundRacedByALateRedeem,
            Market::Spike, 50 },
        SpikeRow { "BitcoinRefundRacedByALateRedeemOrdinary", kEthForBtc, Shape::RefundRacedByALateRedeem,
            Market::Ordinary, 50 }),
    [](const ::testing::TestParamInfo<SpikeRow>& info) { return std::string(info.param.name); });

} // namespace fee_spike_end_to_end_test
