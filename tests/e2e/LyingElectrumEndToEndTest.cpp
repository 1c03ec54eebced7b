#include "SwapEndToEndFixture.h"

#include "support/ElectrumServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace lying_electrum_end_to_end_test {

using namespace kalvren::test::e2e;
using kalvren::test::ElectrumServer;
using kalvren::test::ElectrumServerLie;
using kalvren::peertopeer::protocol::fund_exec_action;

// Who reaches the Bitcoin chain through the lying server, and so is the one it would fool.
enum class Fooled { Maker, Taker };

struct LyingServerRow {
    const char* name;
    Fooled fooled;
    // Nothing for the honest run: the second server tells the truth.
    std::optional<ElectrumServerLie> lie;
    // The peer's Bitcoin funding is mined one block deep before the fooled party decides, as
    // InflatedConfirmations needs; otherwise it stays in the mempool.
    bool fundingMined;
};

void PrintTo(const LyingServerRow& row, std::ostream* out) { *out << row.name; }

// Every party asks two blocks on a Bitcoin funding, so that a funding one block deep is not
// yet enough and a lie of a few more is.
constexpr int kFundingDepth = 2;
// The warning the wallet's account writes once it caught its server in a lie.
const QString kLieCaught = QStringLiteral("its word is not taken");

// Two wallets on the same bcoin node, each behind a test Electrum server of its own; one of them
// may lie about the peer's Bitcoin funding, and the peer, in league with it, reports that funding
// deep in the chain before its block. A wallet proves a funding's confirmations from its verified
// headers instead of taking its server's or its peer's word: the maker never funds beta, and the
// taker never sends its secret, while the Bitcoin funding it waits for is unmined or shallower
// than both claim. Once the truth holds, the swap completes.
class LyingElectrumEndToEndTest : public SwapEndToEndTest, public ::testing::WithParamInterface<LyingServerRow> {
protected:
    static void SetUpTestSuite()
    {
        SwapEndToEndTest::SetUpTestSuite();
        server = std::make_unique<ElectrumServer>(testbed->Bitcoin().Node(), QStringLiteral("0.0001"));
    }

    static void TearDownTestSuite()
    {
        server.reset();
        SwapEndToEndTest::TearDownTestSuite();
    }

    void SetUp() override
    {
        const nlohmann::json deeperFunding = { { "transaction-confirmations",
            { { "models", { { "test", { { "BTC", { { "fund-confirmations-min", kFundingDepth } } } } } } } } } };
        for (SwapWallet* wallet : { &maker_, &taker_ })
            wallet->blockchainSettings = deeperFunding;
        FooledWallet().electrumServer = server->Address();
        SwapEndToEndTest::SetUp();
    }

    void TearDown() override
    {
        if (server)
            server->SwitchFaultsOff();
    }

    SwapWallet& FooledWallet() { return GetParam().fooled == Fooled::Maker ? maker_ : taker_; }

    // Whether a broadcast through either server, or to the Ethereum node, carried the secret.
    static bool SecretBroadcast(const std::string& secret)
    {
        if (testbed->Broadcast(secret))
            return true;
        const auto lower = [](std::string text) {
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
            return text;
        };
        const std::vector<std::string> broadcasts = server->Broadcasts();
        return std::any_of(broadcasts.begin(), broadcasts.end(),
            [&](const std::string& raw) { return lower(raw).find(lower(secret)) != std::string::npos; });
    }

    static inline std::unique_ptr<ElectrumServer> server;
};

TEST_P(LyingElectrumEndToEndTest, TheFooledPartyWaitsForTheTruth)
{
    const LyingServerRow& row = GetParam();
    const bool makerFooled = row.fooled == Fooled::Maker;
    // The Bitcoin side is the one the fooled party waits for: alpha, paid by the taker, when the
    // maker is fooled; beta, paid by the maker, when the taker is.
    const std::string id = StartSwap(makerFooled ? kBtcForEth : kEthForBtc);
    ASSERT_FALSE(id.empty());
    const std::string secret = Stored(taker_, id)->communication.secret_plain;
    ASSERT_FALSE(secret.empty());
    if (row.lie)
        server->SwitchOn(*row.lie);

    // The peer's Bitcoin funding reaches the node's mempool; no block is mined meanwhile.
    SwapWallet& payer = makerFooled ? taker_ : maker_;
    const auto bitcoinFunding = [makerFooled](const Swap& swap) {
        return (makerFooled ? swap.alpha_blockchain_state : swap.beta_blockchain_state).fund.tx;
    };
    std::string funding;
    ASSERT_TRUE(payer->WaitFor(
        [&] {
            const std::optional<Swap> swap = payer->LastSwap(id);
            funding = swap ? bitcoinFunding(*swap) : std::string();
            if (funding.empty())
                return false;
            const std::vector<std::string> mempool = testbed->Bitcoin().Node().GetRawMempool();
            return std::find(mempool.begin(), mempool.end(), funding) != mempool.end();
        },
        std::chrono::seconds(90)))
        << DescribeBoth(id);
    if (row.fundingMined)
        testbed->Bitcoin().Miner().Mine(1);
    // The payer reports the funding deep at once, where an honest one waits for its own count.
    const nlohmann::json deep = { { "deploy_tx_conf", 1000 }, { "deploy_verified", true }, { "fund_tx_conf", 1000 },
        { "fund_verified", true } };
    const nlohmann::json truth = nlohmann::json::object();
    ASSERT_TRUE(payer->SendSwapData(id, fund_exec_action, true, makerFooled ? deep : truth, makerFooled ? truth : deep));
    ASSERT_TRUE(FooledWallet()->AwaitSwap(id, [](const Swap& swap) { return Applied(swap, fund_exec_action); }))
        << DescribeBoth(id);

    // Under the lie, the fooled party either acts on it or catches it; nothing is mined.
    const auto actedOnTheLie = [&] {
        const std::optional<Swap> swap = FooledWallet()->LastSwap(id);
        if (!swap)
            return false;
        return makerFooled ? !swap->beta_blockchain_state.fund.tx.empty()
                           : !swap->beta_blockchain_state.redeem.tx.empty() || SecretBroadcast(secret);
    };
    if (row.lie) {
        ASSERT_TRUE(FooledWallet()->WaitFor(
            [&] { return actedOnTheLie() || FooledWallet()->LogLines(QStringLiteral("accounts.log"), kLieCaught) > 0; },
            std::chrono::seconds(90)))
            << "the lie was neither acted on nor caught\n"
            << DescribeBoth(id);
        if (makerFooled) {
            EXPECT_TRUE(FooledWallet()->LastSwap(id)->beta_blockchain_state.fund.tx.empty())
                << "the maker funded beta against a Bitcoin funding its server lied about";
        } else {
            EXPECT_TRUE(FooledWallet()->LastSwap(id)->beta_blockchain_state.redeem.tx.empty())
                << "the taker redeemed a Bitcoin funding its server lied about";
            EXPECT_FALSE(SecretBroadcast(secret)) << "the secret left while beta's funding was not as claimed";
        }
    }

    // The truth: the funding deep enough, the server honest again.
    server->SwitchFaultsOff();
    testbed->Bitcoin().Miner().Mine(row.fundingMined ? kFundingDepth - 1 : kFundingDepth);
    ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << DescribeBoth(id);
    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << DescribeBoth(id);
    ExpectBothFinishedSwapped(id);
    ExpectAccounted(id, Outcome::Swapped);
    if (!row.lie)
        ExpectNoErrorNotices();
}

INSTANTIATE_TEST_SUITE_P(Servers, LyingElectrumEndToEndTest,
    ::testing::Values(LyingServerRow { "MakerHonest", Fooled::Maker, std::nullopt, false },
        LyingServerRow { "MakerToldUnminedAsMined", Fooled::Maker, ElectrumServerLie::UnminedAsMined, false },
        LyingServerRow { "MakerToldInflatedConfirmations", Fooled::Maker, ElectrumServerLie::InflatedConfirmations, true },
        LyingServerRow { "TakerHonest", Fooled::Taker, std::nullopt, false },
        LyingServerRow { "TakerToldUnminedAsMined", Fooled::Taker, ElectrumServerLie::UnminedAsMined, false },
        LyingServerRow { "TakerToldInflatedConfirmations", Fooled::Taker, ElectrumServerLie::InflatedConfirmations, true }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace lying_electrum_end_to_end_test
