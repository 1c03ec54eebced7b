#include "SwapEndToEndFixture.h"

#include "bitcoin/Output.h"
#include "swapprocessor/BitcoinLikeChain.h"

#include "support/ElectrumServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hidden_redeem_end_to_end_test {

using namespace kalvren::test::e2e;
using kalvren::peertopeer::BlockchainState;
using kalvren::test::ElectrumServer;
using kalvren::test::HistoryLimitRule;
namespace protocol = kalvren::peertopeer::protocol;

// What the maker's own Electrum server does to beta's HTLC before the taker redeems it.
struct HiddenRedeemRow {
    const char* name;
    // The HTLC's address is paid many small outputs, each its own transaction, mined.
    bool flooded;
    // The server then refuses to list the script as a server of that rule does.
    std::optional<HistoryLimitRule> limit;
    // A second, honest server is named for the maker as a witness.
    bool witness;
    // The maker's server leaves every spend of the HTLC output out of every answer.
    bool withheld;
};

void PrintTo(const HiddenRedeemRow& row, std::ostream* out) { *out << row.name; }

// Past the limit the flooded rows set.
constexpr int kFlood = 12;
constexpr int kLimit = 10;
constexpr std::uint64_t kFloodSatoshi = 700;
const QString kRefused = QStringLiteral("refuses to list the history");
const QString kDisagree = QStringLiteral("servers disagree");

// Two wallets trade ETH for the maker's BTC, the maker behind a test Electrum server of its own
// that a dishonest taker or the server itself turns against it: beta's HTLC address flooded past
// what the server lists, or the taker's redeem of beta hidden from every answer. The honest taker
// reports its redeem only once mined, and no block is mined until the maker redeemed alpha: the
// maker must find the secret itself, in the mempool, on the servers it asks. It ends with alpha,
// every unit accounted for, the server's refusal or the servers' disagreement told once.
class HiddenRedeemEndToEndTest : public SwapEndToEndTest, public ::testing::WithParamInterface<HiddenRedeemRow> {
protected:
    static void SetUpTestSuite()
    {
        SwapEndToEndTest::SetUpTestSuite();
        own = std::make_unique<ElectrumServer>(testbed->Bitcoin().Node(), QStringLiteral("0.0001"));
        witness = std::make_unique<ElectrumServer>(testbed->Bitcoin().Node(), QStringLiteral("0.0001"));
    }

    static void TearDownTestSuite()
    {
        witness.reset();
        own.reset();
        SwapEndToEndTest::TearDownTestSuite();
    }

    void SetUp() override
    {
        maker_.electrumServer = own->Address();
        if (GetParam().witness)
            maker_.electrumWitnesses = { witness->Address() };
        SwapEndToEndTest::SetUp();
    }

    void TearDown() override
    {
        if (own)
            own->SwitchFaultsOff();
    }

    // Moves the maker's clock past the scan's throttle and waits until a scan that began after
    // the move is recorded (the maker's clock started at the chains' time); whether it came.
    bool ScanAgain(const std::string& id)
    {
        makerAhead_ += kScanThrottleSecs;
        const std::int64_t due = testbed->Now() + makerAhead_;
        maker_->Advance(kScanThrottleSecs);
        return maker_->WaitFor(
            [&] {
                const std::optional<Swap> swap = maker_->LastSwap(id);
                return swap && swap->GetLastScanTime("beta", "redeem") >= due;
            },
            std::chrono::seconds(90));
    }

    static bool InMempool(const std::string& txid)
    {
        const std::vector<std::string> mempool = testbed->Bitcoin().Node().GetRawMempool();
        return std::find(mempool.begin(), mempool.end(), txid) != mempool.end();
    }

    static inline std::unique_ptr<ElectrumServer> own;
    static inline std::unique_ptr<ElectrumServer> witness;
    // How far the maker's clock runs ahead of the chains'.
    std::int64_t makerAhead_ = 0;
};

TEST_P(HiddenRedeemEndToEndTest, TheMakerFindsTheSecretAndEndsWithAlpha)
{
    const HiddenRedeemRow& row = GetParam();
    // Held at its own funding's confirmation, the taker redeems nothing before the test lets it.
    ASSERT_NO_THROW(taker_->HoldAt(Swap::State::FundSucceed));
    const std::string id = StartSwap(kEthForBtc);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(AwaitStored(maker_, id, [](const Swap& swap) { return swap.beta_blockchain_state.fund.tx_conf > 0; }))
        << DescribeBoth(id);
    const std::optional<Swap> funded = Stored(maker_, id);
    ASSERT_TRUE(funded);
    const auto& htlc = std::get<BlockchainState::BtcLikeHtlcLocation>(funded->beta_blockchain_state.htlc_location);
    ASSERT_TRUE(htlc.vout) << Describe(maker_, id);

    if (row.flooded) {
        const kalvren::bitcoin::Script paid = kalvren::swapprocessor::bitcoinlike::HtlcPaid(funded->beta_contract);
        for (int payment = 0; payment < kFlood; ++payment)
            testbed->Bitcoin().Miner().Pay({ kalvren::bitcoin::Output(kFloodSatoshi, paid) });
        testbed->Bitcoin().Miner().Mine(1);
    }
    if (row.limit)
        own->LimitHistory(*row.limit, kLimit);
    if (row.withheld)
        own->WithholdSpendsOf(htlc.txid, *htlc.vout);
    // A scan of the HTLC as the server now answers, while nothing spends it.
    ASSERT_TRUE(ScanAgain(id)) << Describe(maker_, id);
    EXPECT_TRUE(Stored(maker_, id)->communication.secret_plain.empty());

    // The taker redeems beta; its redeem waits in the mempool, unreported.
    ASSERT_NO_THROW(taker_->ReleaseHold());
    std::string redeem;
    ASSERT_TRUE(taker_->WaitFor(
        [&] {
            const std::optional<Swap> swap = taker_->LastSwap(id);
            redeem = swap ? swap->beta_blockchain_state.redeem.tx : std::string();
            return !redeem.empty() && InMempool(redeem);
        },
        std::chrono::seconds(90)))
        << DescribeBoth(id);
    ASSERT_TRUE(ScanAgain(id)) << Describe(maker_, id);
    ASSERT_TRUE(maker_->WaitFor(
        [&] {
            const std::optional<Swap> swap = maker_->LastSwap(id);
            return swap && !swap->alpha_blockchain_state.redeem.tx.empty();
        },
        std::chrono::seconds(90)))
        << Describe(maker_, id);
    EXPECT_TRUE(InMempool(redeem)) << "the taker's redeem was mined before the maker redeemed";
    EXPECT_FALSE(Applied(*Stored(maker_, id), protocol::redeem_exec_action)) << "the taker reported its redeem";

    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << DescribeBoth(id);
    ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << DescribeBoth(id);
    ExpectBothFinishedSwapped(id);
    EXPECT_EQ(Stored(maker_, id)->beta_blockchain_state.redeem.tx, redeem) << "the maker recorded the taker's redeem";
    ExpectAccounted(id, Outcome::Swapped);
    EXPECT_EQ(maker_->LogLines(QStringLiteral("swaps.log"), kRefused), row.limit ? 1 : 0);
    EXPECT_EQ(maker_->LogLines(QStringLiteral("swaps.log"), kDisagree), row.withheld ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, HiddenRedeemEndToEndTest,
    ::testing::Values(HiddenRedeemRow { "FloodedListedInFull", true, std::nullopt, false, false },
        HiddenRedeemRow { "FloodedPastElectrumXLimit", true, HistoryLimitRule::ElectrumX, false, false },
        HiddenRedeemRow { "RedeemShownByBothServers", false, std::nullopt, true, false },
        HiddenRedeemRow { "RedeemWithheldByTheMakersServer", false, std::nullopt, true, true }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace hidden_redeem_end_to_end_test
