#include "SwapEndToEndFixture.h"

#include "support/Screenshot.h"
#include "support/ScreenParty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <vector>

// Two wallets trade through their screens: each party is the program's windows in a process of
// its own, driven as a user would (support/screenparty), on the local chains and the order-book
// server program.
namespace screen_swap_end_to_end_test {

using namespace kalvren::test::e2e;
namespace screenparty = kalvren::test::screenparty;

class ScreenSwapEndToEndTest : public SwapEndToEndTest {
protected:
    void SetUp() override
    {
        const QString screenshots = kalvren::test::ScreenshotDirectory();
        maker_.program = screenparty::Program(screenshots + QStringLiteral("/maker"));
        taker_.program = screenparty::Program(screenshots + QStringLiteral("/taker"));
        SwapEndToEndTest::SetUp();
    }

    // The maker places the trade's order on its trade page and the taker takes it on its markets
    // page; the order's id once the taker's swap list shows the swap.
    std::string TradeOnScreens(const Trade& trade)
    {
        makerBefore_ = testbed->HoldingsOf(maker_);
        takerBefore_ = testbed->HoldingsOf(taker_);
        return screenparty::StartSwap(*maker_, *taker_, trade.alpha, trade.alphaAmount, trade.beta, trade.betaAmount);
    }

    // What each party's screens asked and its desk did, for the message of a failed step.
    std::string Questions() const
    {
        std::string text;
        for (const SwapWallet* party : { &maker_, &taker_ }) {
            text += party == &maker_ ? "maker:" : " taker:";
            text += " accepts " + std::to_string((*party)->Count("accepted")) + ", approvals "
                + std::to_string((*party)->Count("approved"));
            for (const nlohmann::json& question : (*party)->All("question"))
                text += " [" + question.value("message", std::string()) + "]";
        }
        return text;
    }

    // Each party's swap list has shown the swap to the state, and its side bar shows what the
    // chains hold for it.
    void ExpectScreensShow(const std::string& id, const char* state)
    {
        for (SwapWallet* party : { &maker_, &taker_ }) {
            SCOPED_TRACE(party == &maker_ ? "maker" : "taker");
            EXPECT_TRUE(screenparty::Shown(**party, id, state));
            EXPECT_TRUE(screenparty::AwaitShownAsOnChain(*testbed, *party)) << ::testing::PrintToString(
                screenparty::Shown(**party)) << " shown (" << (*party)->Last("balances").dump() << "), on the chains "
                << ::testing::PrintToString(testbed->HoldingsOf(*party));
        }
    }
};

// The maker's order is placed, taken, approved and swapped through the screens; both swap
// lists follow it to the end, and each side bar shows the chains' balances, moved by the
// traded amounts less the party's fees. The balance timers wait an hour: the side bars follow
// the parties' own swap steps, with no press of a refresh button, and the last pictures show
// them so.
class ScreenTradeEndToEndTest : public ScreenSwapEndToEndTest, public ::testing::WithParamInterface<Trade> {
protected:
    void SetUp() override
    {
        for (SwapWallet* party : { &maker_, &taker_ })
            party->commonSettings["update-balance-interval-ms"] = 3600000;
        ScreenSwapEndToEndTest::SetUp();
    }
};

TEST_P(ScreenTradeEndToEndTest, BothScreensFollowTheSwapToTheEndWithScreenshots)
{
    const std::string id = TradeOnScreens(GetParam());
    ASSERT_FALSE(id.empty()) << Questions();
    ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
    ExpectBothFinishedSwapped(id);
    ExpectAccounted(id, Outcome::Swapped);
    ASSERT_TRUE(testbed->AwaitMining([&] {
        return screenparty::Shown(*maker_, id, "Finished") && screenparty::Shown(*taker_, id, "Finished");
    }));
    for (SwapWallet* party : { &maker_, &taker_ }) {
        SCOPED_TRACE(party == &maker_ ? "maker" : "taker");
        EXPECT_TRUE(screenparty::AwaitDisplayedAsOnChain(*testbed, *party)) << ::testing::PrintToString(
            screenparty::Displayed(**party)) << " displayed, on the chains " << ::testing::PrintToString(testbed->HoldingsOf(*party));
        EXPECT_TRUE(screenparty::Screenshot(**party, "after-swap"));
    }
    ExpectScreensShow(id, "Finished");
    ExpectNoErrorNotices();
}

INSTANTIATE_TEST_SUITE_P(Trades, ScreenTradeEndToEndTest, ::testing::Values(kBtcForEth, kUsdtForBtc),
    [](const ::testing::TestParamInfo<Trade>& info) { return std::string(info.param.name); });

// The maker's window shows another page while the taker takes its order: the wallet, not the
// trade page, answers the taker and approves its accept, and the swap runs to the end. The trade
// page's row beside it is the control.
struct MakerPage {
    const char* name;
    // The button of the window's bar the maker presses once its order is listed.
    const char* button;
    // The page shown then, as its object name.
    const char* page;
};

void PrintTo(const MakerPage& page, std::ostream* out) { *out << page.name; }

class ScreenMakerPageEndToEndTest : public ScreenSwapEndToEndTest, public ::testing::WithParamInterface<MakerPage> {
};

TEST_P(ScreenMakerPageEndToEndTest, TheMakerAnswersAndApprovesWhateverPageItShows)
{
    makerBefore_ = testbed->HoldingsOf(maker_);
    takerBefore_ = testbed->HoldingsOf(taker_);
    const Trade& trade = kBtcForEth;
    const std::string id = screenparty::Place(*maker_, trade.beta, trade.betaAmount, trade.alpha, trade.alphaAmount);
    ASSERT_FALSE(id.empty()) << Questions();
    const int shown = maker_->Count("shown");
    maker_->Command({ { "command", "show" }, { "button", GetParam().button } });
    ASSERT_TRUE(maker_->WaitFor([&] { return maker_->Count("shown") > shown; }));
    ASSERT_EQ(maker_->Last("shown").value("page", std::string()), GetParam().page);

    ASSERT_TRUE(screenparty::Take(*taker_, id, trade.alpha, trade.beta)) << Questions();
    ASSERT_TRUE(maker_->WaitFor([&] { return maker_->Count("accepted") > 0; }, std::chrono::seconds(90))) << Questions();
    EXPECT_EQ(maker_->Last("accepted").value("page", std::string()), GetParam().page);
    ASSERT_TRUE(taker_->WaitFor([&] { return taker_->LastSwap(id).has_value(); }, std::chrono::seconds(90)))
        << Questions();
    ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
    ExpectBothFinishedSwapped(id);
    ExpectAccounted(id, Outcome::Swapped);
    ExpectNoErrorNotices();
}

INSTANTIATE_TEST_SUITE_P(Pages, ScreenMakerPageEndToEndTest,
    ::testing::Values(MakerPage { "History", "btnHistory", "HistoryPageWidget" },
        MakerPage { "Trade", "btnExchange", "ExchangePageWidget" }),
    [](const ::testing::TestParamInfo<MakerPage>& info) { return std::string(info.param.name); });

// The maker's program is gone for good once the taker has started funding; the taker's screens
// follow its refund after the alpha expiry, and its side bar shows its coins back less the fees.
TEST_F(ScreenSwapEndToEndTest, TheTakerRefundsThroughTheScreensWhenTheMakerNeverFundsWithScreenshots)
{
    const std::string id = TradeOnScreens(kBtcForEth);
    ASSERT_FALSE(id.empty()) << Questions();
    ASSERT_NO_FATAL_FAILURE(ExpectTakerRefundedWhenTheMakerNeverFunds(id));
    const std::optional<Swap> taker = Stored(taker_, id);
    ASSERT_TRUE(taker);
    ASSERT_TRUE(testbed->AwaitMining([&] { return screenparty::Shown(*taker_, id, taker->GetStateString()); }));
    EXPECT_TRUE(screenparty::AwaitShownAsOnChain(*testbed, taker_));
    EXPECT_TRUE(screenparty::AwaitShownAsOnChain(*testbed, maker_));
}

// The taker closes its window while the swap runs, answers the warning that the swap would stay
// unfinished with yes, and starts the program again on its data folder: the wizard asks its
// password, and the swap runs to the end on both screens.
TEST_F(ScreenSwapEndToEndTest, AWindowClosedMidSwapResumesTheSwapAfterARestartWithScreenshots)
{
    const std::string id = TradeOnScreens(kBtcForEth);
    ASSERT_FALSE(id.empty()) << Questions();
    ASSERT_TRUE(testbed->AwaitMining([&] {
        const std::optional<Swap> swap = taker_->LastSwap(id);
        return swap && StateAtLeast(*swap, Swap::State::FundSucceed);
    }));
    ASSERT_TRUE(screenparty::CloseWindow(*taker_));
    const nlohmann::json warning = taker_->Last("question");
    ASSERT_FALSE(warning.is_null()) << "the close warned";
    EXPECT_EQ(warning.value("message", std::string()),
        "You have active swaps, they will be freezed!\nDo you want to close the application?");

    ASSERT_NO_FATAL_FAILURE(ExpectCompletedAfterRestart(taker_, id));
    EXPECT_EQ(taker_->All("wizard").front().value("page", std::string()), "pageAskPassword");
    ASSERT_TRUE(testbed->AwaitMining([&] { return screenparty::Shown(*taker_, id, "Finished"); }));
    ExpectScreensShow(id, "Finished");
}

// A stop signal reaches the taker's program while its swap runs: a log-out's SIGTERM, the
// terminal's Ctrl-C, a closed terminal's SIGHUP. The program pauses the swaps as its window's
// close does but asks nothing, and exits 0 with the swap stored, unfinished and without error,
// in the stage it had reached; started again, it runs the swap to the end on both screens.
struct StopSignal {
    const char* name;
    int number;
};

void PrintTo(const StopSignal& signal, std::ostream* out) { *out << signal.name; }

class ScreenStopSignalEndToEndTest : public ScreenSwapEndToEndTest, public ::testing::WithParamInterface<StopSignal> {
};

TEST_P(ScreenStopSignalEndToEndTest, TheSwapIsPausedAndStoredAndResumesAfterARestart)
{
    const std::string id = TradeOnScreens(kBtcForEth);
    ASSERT_FALSE(id.empty()) << Questions();
    ASSERT_TRUE(testbed->AwaitMining([&] {
        const std::optional<Swap> swap = taker_->LastSwap(id);
        return swap && StateAtLeast(*swap, Swap::State::FundSucceed);
    }));
    const Swap::State reached = taker_->LastSwap(id)->state;
    const int questions = taker_->Count("question");

    taker_->Signal(GetParam().number);
    ASSERT_TRUE(taker_->WaitFor([&] { return !taker_->Running(); }, std::chrono::seconds(60)));
    EXPECT_EQ(taker_->ExitCode(), std::optional<int>(0));
    EXPECT_EQ(taker_->Count("question"), questions) << "nobody is there to answer";
    ASSERT_EQ(taker_->Count("swaps-paused"), 1) << "the swaps were paused before the end";
    const auto stored = taker_->Last("swaps-paused").at("swaps").get<std::vector<Swap>>();
    const auto swap = std::find_if(stored.begin(), stored.end(), [&](const Swap& each) { return each.id == id; });
    ASSERT_NE(swap, stored.end());
    EXPECT_FALSE(swap->IsFinishedState()) << swap->GetStateString();
    EXPECT_FALSE(swap->error_state);
    EXPECT_TRUE(StateAtLeast(*swap, reached)) << swap->GetStateString();

    ASSERT_NO_FATAL_FAILURE(ExpectCompletedAfterRestart(taker_, id));
    ASSERT_TRUE(testbed->AwaitMining([&] { return screenparty::Shown(*taker_, id, "Finished"); }));
}

INSTANTIATE_TEST_SUITE_P(Signals, ScreenStopSignalEndToEndTest,
    ::testing::Values(StopSignal { "Terminate", SIGTERM }, StopSignal { "Interrupt", SIGINT },
        StopSignal { "HangUp", SIGHUP }),
    [](const ::testing::TestParamInfo<StopSignal>& info) { return std::string(info.param.name); });

} // namespace screen_swap_end_to_end_test
