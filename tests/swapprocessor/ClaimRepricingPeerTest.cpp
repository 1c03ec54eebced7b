#include "swapprocessor/EtherLikeWorker.h"

#include "accounts/FeeCeilings.h"
#include "currency/AmountText.h"
#include "currency/CurrencyCatalogue.h"
#include "swapprocessor/ClaimNotes.h"

#include "swapprocessor/TokenSwapFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

// A claim (the taker's redeem of the peer's HTLC, its refund of its own) on anvil under today's
// rules, with blocks mined and base fees set by the test: a base fee that rises block after block
// past the claim's first price must not strand it; the claim follows it block by block, within its
// budget, under one nonce, and is never forgotten when the node drops it.
namespace claim_repricing_peer_test {

using kalvren::peertopeer::BlockchainState;
using kalvren::peertopeer::Swap;
using kalvren::swapprocessor::ChainStep;
using kalvren::swapprocessor::ChainStepCall;
using kalvren::swapprocessor::EtherLikeWorker;
using kalvren::swapprocessor::SwapSide;
using kalvren::test::CallOnWorker;
using kalvren::test::TestToken;
using nlohmann::json;

const uint256_t kGwei(1000000000);
// The Ether side's amount (TokenSwapFixture's "0.01"), and the most an Ether claim pays per gas:
// half of it over the claim's 100,000 gas.
const uint256_t kEtherWei("10000000000000000");
const uint256_t kEtherBudgetPrice = kEtherWei / 2 / 100000;

class ClaimRepricingPeerTest : public kalvren::test::TokenSwapFixture {
protected:
    static void SetUpTestSuite()
    {
        kalvren::test::GanacheOptions options;
        options.node = kalvren::test::EthereumNode::Anvil;
        StartSuite(options);
    }

    void SetUp() override
    {
        TokenSwapFixture::SetUp();
        Node().SetAutomine(true);
        for (kalvren::EthereumAccount* account : { &m_ether, static_cast<kalvren::EthereumAccount*>(&m_tokens) })
            account->SetFeeCeilings(kalvren::FeeCeilings::Defaults(true));
    }

    void TearDown() override { Node().SetAutomine(true); }

    void Run(ChainStep step, Swap& swap, SwapSide side)
    {
        CallOnWorker([&] { m_worker.Run(step, ChainStepCall { swap, side, true, m_report }); });
    }

    // The peer's HTLC of the swap's `side` made and funded for this party's claim (its redeem
    // address or refund address is ours), and reported to this party.
    void PeerFunds(Swap& swap, SwapSide side, bool tokens)
    {
        const std::string& code = side == SwapSide::Alpha ? swap.alpha_contract : swap.beta_contract;
        const std::string deploy = Scenes().Send(Peer(), "", tokens ? uint256_t(0) : kEtherWei, "0x" + code);
        const std::string htlc = CreatedAt(deploy);
        const std::string fund
            = tokens ? PeerCalls(Token().Address(), TestToken::TransferCallData(htlc, kTokenUnits)) : deploy;
        PeerReports(swap, side, deploy, fund, htlc);
        auto& state = side == SwapSide::Alpha ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
        state.fund.verified = true;
    }

    // The node's clock moved past the side's lock time, so that the contract takes a refund.
    void PassLockTime(const Swap& swap)
    {
        Node().Rpc("evm_increaseTime", { swap.communication.alpha_expiry - NodeTime() + 60 });
        Node().MineBlocks(1);
    }

    // The taker's redeem of a funded Ether HTLC of the peer's, sent at an ordinary base fee and
    // waiting in the node's pool: blocks come only as the test mines them (TearDown mines on).
    void SendPendingEtherRedeem(Swap& swap)
    {
        Node().SetNextBlockBaseFee(kGwei);
        swap = AgreedSwap(Swap::Role::Taker, SwapSide::Alpha);
        PeerFunds(swap, SwapSide::Beta, false);
        Node().SetAutomine(false);
        Run(ChainStep::Redeem, swap, SwapSide::Beta);
        ASSERT_FALSE(swap.beta_blockchain_state.redeem.tx.empty());
    }

    static std::string LastLog(const Swap& swap)
    {
        std::string texts;
        for (const auto& entry : swap.logs)
            texts += entry.GetLog().toStdString() + "\n";
        return texts;
    }

    EtherLikeWorker m_worker { Accounts(), m_settings };
};

// Each row takes the taker's claim from its first broadcast to its confirmation, one block per
// round: the base fee of each block is set before it is mined, the claim's confirm runs after it.
TEST_F(ClaimRepricingPeerTest, AClaimFollowsARisingBaseFeeUntilMinedWithinItsBudget)
{
    const struct Row {
        const char* name;
        bool tokens;
        bool refund;
        // The base fee of each block from the claim's first on, gwei; the last one stays.
        std::vector<std::uint64_t> baseFees;
        // The claim dropped from the node's pool after its first block.
        bool dropped;
    } rows[] = {
        { "Ether redeem, rising base fee", false, false, { 4, 12, 40 }, false },
        { "Ether refund, rising base fee", false, true, { 4, 12, 40 }, false },
        { "token redeem, rising base fee", true, false, { 4, 12, 40 }, false },
        { "token refund, rising base fee", true, true, { 4, 12, 40 }, false },
        { "Ether redeem dropped by the node", false, false, { 4, 1 }, true },
        { "token refund dropped by the node", true, true, { 4, 1 }, true },
        { "Ether redeem, ordinary base fee", false, false, { 1 }, false },
        { "token refund, ordinary base fee", true, true, { 1 }, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SwapSide side = row.refund ? SwapSide::Alpha : SwapSide::Beta;
        const SwapSide tokenSide = row.tokens == (side == SwapSide::Beta) ? SwapSide::Beta : SwapSide::Alpha;
        // The peer's own transactions go at the node's pinned price.
        Node().SetNextBlockBaseFee(kGwei);
        Swap swap = AgreedSwap(Swap::Role::Taker, tokenSide);
        PeerFunds(swap, side, row.tokens);
        if (row.refund)
            PassLockTime(swap);
        const char* step = row.refund ? "refund" : "redeem";
        const std::string sideName = side == SwapSide::Alpha ? "alpha" : "beta";
        BlockchainState& state = side == SwapSide::Alpha ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
        auto& progress = row.refund ? state.refund : state.redeem;
        const Swap::State done = row.refund ? Swap::State::RefundSucceed : Swap::State::RedeemSucceed;

        Node().SetAutomine(false);
        Run(row.refund ? ChainStep::Refund : ChainStep::Redeem, swap, side);
        ASSERT_FALSE(progress.tx.empty());
        const std::string first = progress.tx;
        for (std::size_t block = 0; block < 12 && swap.state != done; ++block) {
            Node().SetNextBlockBaseFee(row.baseFees[std::min(block, row.baseFees.size() - 1)] * kGwei);
            Node().MineBlocks(1);
            if (row.dropped && block == 0) {
                ASSERT_TRUE(Node().GetTransactionReceipt(progress.tx).is_null()) << "stuck below the base fee";
                Node().DropTransaction(progress.tx);
                ASSERT_TRUE(Node().GetTransactionByHash(progress.tx).is_null());
            }
            Run(row.refund ? ChainStep::RefundConfirm : ChainStep::RedeemConfirm, swap, side);
            ASSERT_FALSE(progress.tx.empty()) << "the claim is never forgotten: " << LastLog(swap);
        }
        Node().SetAutomine(true);

        ASSERT_EQ(swap.state, done);
        EXPECT_FALSE(swap.error_state);
        const std::vector<json> notes = swap.GetTxInfos(sideName, step);
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes.back().at("hash"), progress.tx) << "the mined claim is the step's";
        EXPECT_EQ(Node().GetTransactionReceipt(progress.tx).at("status"), "0x1");
        const uint256_t budget = row.tokens ? m_ether.GetFeeCeilings().EtherGasPriceWei() : kEtherBudgetPrice;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            EXPECT_EQ(notes[i].at("nonce"), notes[0].at("nonce")) << "one nonce for every replacement";
            EXPECT_TRUE(notes[i].contains("block"));
            const uint256_t price(notes[i].at("gas_price").get<std::string>());
            EXPECT_LE(price, budget);
            if (i > 0) {
                const uint256_t before(notes[i - 1].at("gas_price").get<std::string>());
                EXPECT_GE(price * 10, before * 11) << "each replacement a tenth above the last";
            }
        }
        std::vector<kalvren::swapprocessor::RaisedFee> told;
        for (const auto& entry : swap.logs) {
            if (const auto raised = kalvren::swapprocessor::RaisedFeeOf(entry))
                told.push_back(*raised);
        }
        const int repricingEntries = static_cast<int>(told.size());
        const bool rising = row.baseFees.size() > 1;
        if (rising) {
            EXPECT_GE(notes.size(), row.dropped ? 2u : row.baseFees.size());
            EXPECT_NE(progress.tx, first);
            EXPECT_EQ(repricingEntries, 1) << "the swap's log tells the first re-pricing only";
            // In Ether, the most the claim pays: its gas limit at the price before and after.
            const uint256_t gas(Node().GetTransactionByHash(progress.tx).at("gas").get<std::string>());
            const auto inEther = [&](const json& note) {
                return kalvren::core::FormatAmount(gas * uint256_t(note.at("gas_price").get<std::string>()),
                           *kalvren::core::GetCurrencyUnitFromCode("ETH"), -1)
                    + " ETH";
            };
            if (!told.empty() && notes.size() > 1 && !row.dropped) {
                EXPECT_EQ(told[0].before, inEther(notes[0]));
                EXPECT_EQ(told[0].after, inEther(notes[1]));
            }
        } else {
            EXPECT_EQ(notes.size(), 1u) << "an ordinary base fee sends exactly one transaction";
            EXPECT_EQ(progress.tx, first);
            EXPECT_EQ(repricingEntries, 0);
        }

        const json receipt = Node().GetTransactionReceipt(progress.tx);
        const uint256_t paid = uint256_t(receipt.at("gasUsed").get<std::string>())
            * uint256_t(receipt.at("effectiveGasPrice").get<std::string>());
        std::cout << "[claim] " << row.name << ": " << notes.size() - 1 << " replacement(s), gas prices";
        for (const json& note : notes)
            std::cout << " " << uint256_t(note.at("gas_price").get<std::string>()) / (kGwei / 1000) << "e-3";
        std::cout << " gwei, fee paid " << paid << " wei" << std::endl;
    }
}

// The node lost a claim, refused it sent again, and the step gave it up and sends a new one while
// the lost claim's nonce is still held as sent in this process. The new claim takes that nonce
// again: with a later one it would wait behind a gap nothing fills, never mined.
TEST_F(ClaimRepricingPeerTest, AClaimSentAnewAfterTheNodeLostOneTakesItsNonce)
{
    Swap swap;
    ASSERT_NO_FATAL_FAILURE(SendPendingEtherRedeem(swap));
    BlockchainState& beta = swap.beta_blockchain_state;
    const std::string lost = beta.redeem.tx;
    const std::string nonce = swap.GetTxInfos("beta", "redeem").back().at("nonce");
    // What the step does with a claim the node no longer knows and refuses again.
    Node().DropTransaction(lost);
    swap.RemoveLastTxInfo("beta", "redeem");
    beta.redeem.tx.clear();

    Run(ChainStep::Redeem, swap, SwapSide::Beta);
    ASSERT_FALSE(beta.redeem.tx.empty());
    EXPECT_EQ(swap.GetTxInfos("beta", "redeem").back().at("nonce"), nonce) << "the lost claim's nonce, no gap";
    for (int block = 0; block < 3 && swap.state != Swap::State::RedeemSucceed; ++block) {
        Node().MineBlocks(1);
        Run(ChainStep::RedeemConfirm, swap, SwapSide::Beta);
    }
    ASSERT_EQ(swap.state, Swap::State::RedeemSucceed) << LastLog(swap);
    EXPECT_EQ(Node().GetTransactionReceipt(beta.redeem.tx).at("status"), "0x1");
}

// A base fee that leaps above all a claim may pay keeps its node refusing every price within the
// budget, block after block: the claim keeps its nonce and its place, the swap's log tells the
// re-pricing once and no refusal at all (the debug log has them), and once the base fee falls
// back the claim is mined.
TEST_F(ClaimRepricingPeerTest, ALeapAboveTheBudgetIsWaitedOutWithoutALogLinePerBlock)
{
    Swap swap;
    ASSERT_NO_FATAL_FAILURE(SendPendingEtherRedeem(swap));
    BlockchainState& beta = swap.beta_blockchain_state;
    const std::string nonce = swap.GetTxInfos("beta", "redeem").front().at("nonce");
    for (int block = 0; block < 8 && swap.state != Swap::State::RedeemSucceed; ++block) {
        Node().SetNextBlockBaseFee(block < 4 ? 4 * kEtherBudgetPrice : kGwei);
        Node().MineBlocks(1);
        Run(ChainStep::RedeemConfirm, swap, SwapSide::Beta);
        ASSERT_FALSE(beta.redeem.tx.empty()) << "the claim is never forgotten: " << LastLog(swap);
    }
    ASSERT_EQ(swap.state, Swap::State::RedeemSucceed) << LastLog(swap);
    int repricings = 0;
    int refusals = 0;
    for (const auto& entry : swap.logs) {
        repricings += kalvren::swapprocessor::RaisedFeeOf(entry) ? 1 : 0;
        refusals += entry.GetLog().contains(QStringLiteral("refused")) ? 1 : 0;
    }
    EXPECT_LE(repricings, 1) << LastLog(swap);
    EXPECT_EQ(refusals, 0) << LastLog(swap);
    for (const auto& notes : { swap.GetTxInfos("beta", "redeem"), swap.GetRemovedTxInfos("beta", "redeem") }) {
        for (const json& note : notes)
            EXPECT_EQ(note.at("nonce"), nonce);
    }
}

} // namespace claim_repricing_peer_test
