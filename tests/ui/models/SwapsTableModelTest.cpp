#include "models/SwapsTableModel.h"

#include "support/ScreenBackground.h"
#include "swapprocessor/SwapProcessorFixture.h"
#include "swapprocessor/WriteAhead.h"
#include "wallet/SwapRows.h"

#include <QDateTime>
#include <QAbstractItemModelTester>
#include <QBrush>
#include <QFont>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace swaps_table_model_test {

using namespace std::chrono_literals;
using kalvren::models::SwapsTableModel;
using kalvren::peertopeer::Swap;
using kalvren::peertopeer::SwapLog;
using kalvren::test::kStranger;
using kalvren::test::SpinUntil;
using kalvren::wallet::RowOf;

// A swap list as the exchange screens build it: one element per row position, each showing
// the order id of the row with its number. It grows and shrinks at its end and re-reads the
// positions that the model says have changed.
class RowPositionView {
public:
    explicit RowPositionView(const SwapsTableModel& model) : m_model(model)
    {
        for (int row = 0; row < model.rowCount(); ++row)
            m_ids.push_back(Read(row));
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row)
                m_ids.push_back(Read(static_cast<int>(m_ids.size())));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            m_ids.resize(m_ids.size() - static_cast<std::size_t>(last - first + 1));
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex& from, const QModelIndex& to) {
            for (int row = from.row(); row <= to.row() && row < static_cast<int>(m_ids.size()); ++row)
                m_ids[static_cast<std::size_t>(row)] = Read(row);
        });
    }

    const std::vector<std::string>& Ids() const { return m_ids; }

private:
    std::string Read(int row) const
    {
        return m_model.data(m_model.index(row, 0), SwapsTableModel::OrderIdRole).toString().toStdString();
    }

    const SwapsTableModel& m_model;
    std::vector<std::string> m_ids;
};

class SwapsTableModelTest : public kalvren::test::SwapProcessorFixture {
protected:
    void SetUp() override
    {
        SwapProcessorFixture::SetUp();
        // Passes of the processor set the states the test asks for.
        StepToTargets();
    }

    void TearDown() override
    {
        if (processor_)
            processor_->Stop();
    }

    // A model over the fixture's processor, checked by the model tester all its life.
    SwapsTableModel& Model(SwapsTableModel::Filter filter)
    {
        models_.push_back(std::make_unique<SwapsTableModel>(Feed(), filter));
        testers_.push_back(std::make_unique<QAbstractItemModelTester>(
            models_.back().get(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        return *models_.back();
    }

    // A model once its load has been merged.
    SwapsTableModel& LoadedModel(SwapsTableModel::Filter filter)
    {
        SwapsTableModel& model = Model(filter);
        QSignalSpy loaded(&model, &SwapsTableModel::SwapsUpdated);
        EXPECT_TRUE(SpinUntil([&] { return loaded.size() == 1; }, 10s));
        return model;
    }

    using Ids = std::vector<std::string>;

    static Ids IdsOf(const SwapsTableModel& model)
    {
        Ids ids;
        for (int row = 0; row < model.rowCount(); ++row)
            ids.push_back(model.data(model.index(row, 0), SwapsTableModel::OrderIdRole).toString().toStdString());
        return ids;
    }

    static std::string Cell(const SwapsTableModel& model, int row, int column, int role = Qt::DisplayRole)
    {
        return model.data(model.index(row, column), role).toString().toStdString();
    }

    Swap Traded(const std::string& id, Swap::Role role, const std::string& alpha, const std::string& alphaAmount,
        const std::string& beta, const std::string& betaAmount) const
    {
        Swap swap = OwnSwap(id, role);
        swap.alpha_asset.name = alpha;
        swap.alpha_asset.nominal_amount = alphaAmount;
        swap.beta_asset.name = beta;
        swap.beta_asset.nominal_amount = betaAmount;
        return swap;
    }

    // The feed of the processor of the moment, for the models made over it.
    const kalvren::wallet::SwapFeed& Feed()
    {
        feeds_.push_back(std::make_unique<kalvren::test::SwapListFeed>(*processor_));
        return feeds_.back()->feed;
    }

    std::vector<std::unique_ptr<kalvren::test::SwapListFeed>> feeds_;
    std::vector<std::unique_ptr<SwapsTableModel>> models_;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers_;
};

TEST_F(SwapsTableModelTest, EachFilterShowsItsShareOfThisInstallationsStoredSwapsInStoredOrder)
{
    Store(Traded("funding", Swap::Role::Taker, "BTC", "0.015", "ETH", "0.5"));
    Store(OwnSwap("done", Swap::Role::Maker, Swap::State::Finished));
    Store(OwnSwap("failed", Swap::Role::Taker, Swap::State::Error));
    Store(OwnSwap("redeeming", Swap::Role::Maker, Swap::State::Redeeming));
    Swap others = OwnSwap("others", Swap::Role::Taker);
    others.taker->id = kStranger;
    Store(others);
    Create();

    SwapsTableModel& all = LoadedModel(SwapsTableModel::AllSwaps);
    SwapsTableModel& running = LoadedModel(SwapsTableModel::SwapsInProgress);
    SwapsTableModel& finished = LoadedModel(SwapsTableModel::FinishedSwaps);
    EXPECT_EQ(IdsOf(all), (Ids { "funding", "done", "failed", "redeeming" })) << "only our own swaps";
    EXPECT_EQ(IdsOf(running), (Ids { "funding", "redeeming" }));
    EXPECT_EQ(IdsOf(finished), (Ids { "failed", "done" })) << "the latest first: ended together, the later stored";
    EXPECT_EQ(Cell(all, 0, 0), "0.015 BTC");
    EXPECT_EQ(Cell(all, 0, 4), "Fund succeed");
    EXPECT_EQ(all.FindIndexByOrderId("failed"), all.index(2, 0));
    EXPECT_FALSE(all.FindIndexByOrderId("others").isValid());
}

// The lists of a window load in one turn and may share one read of the stored swaps; each
// still takes in every swap of its share, in stored order, and a list whose load starts after
// that read is over reads what was stored since.
TEST_F(SwapsTableModelTest, ListsLoadedTogetherEachShowTheirShareAndALaterListReadsAnew)
{
    Store(OwnSwap("first", Swap::Role::Taker, Swap::State::Funding));
    Store(OwnSwap("done", Swap::Role::Maker, Swap::State::Finished));
    Store(OwnSwap("second", Swap::Role::Maker, Swap::State::Redeeming));
    Create();

    std::vector<std::pair<SwapsTableModel*, Ids>> together;
    const std::pair<SwapsTableModel::Filter, Ids> shares[] = { { SwapsTableModel::AllSwaps, { "first", "done", "second" } },
        { SwapsTableModel::SwapsInProgress, { "first", "second" } }, { SwapsTableModel::FinishedSwaps, { "done" } },
        { SwapsTableModel::AllSwaps, { "first", "done", "second" } } };
    for (const auto& [filter, ids] : shares)
        together.emplace_back(&Model(filter), ids);
    ASSERT_TRUE(SpinUntil(
        [&] {
            return std::all_of(together.begin(), together.end(),
                [](const auto& list) { return IdsOf(*list.first) == list.second; });
        },
        10s));
    EXPECT_NE(&together[0].first->GetSwapWithIndex(0), &together[3].first->GetSwapWithIndex(0))
        << "each list holds swaps of its own";

    Store(OwnSwap("later", Swap::Role::Taker, Swap::State::Funding));
    EXPECT_EQ(IdsOf(LoadedModel(SwapsTableModel::AllSwaps)), (Ids { "first", "done", "second", "later" }));
}

TEST_F(SwapsTableModelTest, TheRunningProcessorsAnnouncementsAddUpdateAndRemoveRows)
{
    for (const char* id : { "first", "ending", "last" })
        Store(OwnSwap(id, Swap::Role::Taker, Swap::State::FundSucceed));
    Create();
    SwapsTableModel& running = LoadedModel(SwapsTableModel::SwapsInProgress);
    SwapsTableModel& finished = LoadedModel(SwapsTableModel::FinishedSwaps);
    ASSERT_EQ(IdsOf(running), (Ids { "first", "ending", "last" }));
    ASSERT_TRUE(running.setData(running.index(2, 0), true, SwapsTableModel::ExpandedRole));
    ASSERT_TRUE(running.setData(running.index(2, 3), QSize(300, 40), SwapsTableModel::RowSizeRole));
    const QPersistentModelIndex last(running.index(2, 0));
    RowPositionView view(running);
    RowPositionView finishedView(finished);
    QSignalSpy removed(&running, &QAbstractItemModel::rowsAboutToBeRemoved);

    MoveTo("last", Swap::State::Redeeming);
    MoveTo("ending", Swap::State::Finished);
    processor_->Start();
    ASSERT_TRUE(SpinUntil(
        [&] { return IdsOf(finished) == Ids { "ending" } && Cell(running, 1, 4) == "Redeeming"; }, 10s));

    EXPECT_EQ(IdsOf(running), (Ids { "first", "last" }));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 1) << "the removal names the row of the swap that went";
    EXPECT_EQ(last.row(), 1) << "a persistent index follows its swap";
    EXPECT_EQ(view.Ids(), (std::vector<std::string> { "first", "last" })) << "a view of row positions stays in step";
    EXPECT_EQ(finishedView.Ids(), (std::vector<std::string> { "ending" }));
    EXPECT_TRUE(running.data(running.index(1, 0), SwapsTableModel::ExpandedRole).toBool()) << "kept across updates";
    EXPECT_EQ(running.data(running.index(1, 0), SwapsTableModel::RowSizeRole).toSize(), QSize(300, 40));
    EXPECT_EQ(Cell(finished, 0, 4), "Finished");
}

// The finished swaps show the latest first: stored in any order, they read by when they ended,
// and a swap that ends while the list is shown takes its top.
TEST_F(SwapsTableModelTest, TheFinishedSwapsShowTheLatestFirst)
{
    const auto ended = [this](const std::string& id, Swap::State state, qint64 secs) {
        Swap swap = OwnSwap(id, Swap::Role::Maker, state);
        swap.AppendLog(SwapLog(SwapLog::Progress, "Finished", {}, QDateTime::fromSecsSinceEpoch(secs)));
        return swap;
    };
    Store(ended("latest", Swap::State::Finished, 1800000300));
    Store(ended("earliest", Swap::State::Error, 1800000100));
    Store(ended("between", Swap::State::Finished, 1800000200));
    Create();
    SwapsTableModel& finished = LoadedModel(SwapsTableModel::FinishedSwaps);
    EXPECT_EQ(IdsOf(finished), (Ids { "latest", "between", "earliest" }));
    EXPECT_EQ(Cell(finished, 0, 4),
        "Finished " + QDateTime::fromSecsSinceEpoch(1800000300).toString("dd.MM.yyyy hh:mm").toStdString());

    emit processor_->SwapUpdated(ended("just-now", Swap::State::Finished, 1800000400));
    ASSERT_TRUE(SpinUntil([&] { return finished.rowCount() == 4; }, 10s));
    EXPECT_EQ(IdsOf(finished), (Ids { "just-now", "latest", "between", "earliest" }));
    EXPECT_EQ(finished.FindIndexByOrderId("earliest"), finished.index(3, 0));
}

TEST_F(SwapsTableModelTest, ASwapTheModelHasNotSeenIsAppendedAndARemovedOneComesBackAsNew)
{
    Store(OwnSwap("stored", Swap::Role::Maker, Swap::State::FundSucceed));
    Create();
    SwapsTableModel& all = LoadedModel(SwapsTableModel::AllSwaps);
    SwapsTableModel& running = LoadedModel(SwapsTableModel::SwapsInProgress);
    running.setData(running.index(0, 0), true, SwapsTableModel::ExpandedRole);

    // Announced in the order the processor announces: from its thread, queued to ours.
    const Swap fresh = OwnSwap("fresh", Swap::Role::Taker, Swap::State::Starting);
    emit processor_->SwapUpdated(fresh);
    emit processor_->SwapUpdated(OwnSwap("stored", Swap::Role::Maker, Swap::State::Error));
    emit processor_->SwapUpdated(OwnSwap("stored", Swap::Role::Maker, Swap::State::Funding));
    ASSERT_TRUE(SpinUntil([&] { return IdsOf(running) == Ids { "fresh", "stored" }; }, 10s));
    EXPECT_EQ(IdsOf(all), (Ids { "stored", "fresh" }));
    EXPECT_FALSE(running.data(running.index(1, 0), SwapsTableModel::ExpandedRole).toBool());
    EXPECT_FALSE(running.data(running.index(1, 0), SwapsTableModel::RowSizeRole).toSize().isValid());
}

// The stored swap read by a load can be older than what the processor announced meanwhile: a swap
// that finished during the load must not come back to the list of swaps in progress.
TEST_F(SwapsTableModelTest, AnnouncementsDuringTheLoadWinOverTheStoredSwaps)
{
    Store(OwnSwap("finishing", Swap::Role::Taker, Swap::State::RedeemSucceed));
    Store(OwnSwap("moving", Swap::Role::Taker, Swap::State::Funding));
    Store(OwnSwap("quiet", Swap::Role::Taker, Swap::State::Funding));
    Create();
    SwapsTableModel& running = Model(SwapsTableModel::SwapsInProgress);
    QSignalSpy loaded(&running, &SwapsTableModel::SwapsUpdated);
    emit processor_->SwapUpdated(OwnSwap("finishing", Swap::Role::Taker, Swap::State::Finished));
    emit processor_->SwapUpdated(OwnSwap("moving", Swap::Role::Taker, Swap::State::FundSucceed));
    ASSERT_TRUE(SpinUntil([&] { return loaded.size() == 1; }, 10s));

    EXPECT_EQ(IdsOf(running), (Ids { "moving", "quiet" })) << "one row each";
    EXPECT_EQ(Cell(running, 0, 4), "Fund succeed");
}

// A list whose load starts while the processor still reads the stored swaps takes that read
// instead of reading again. The processor changes swaps only after its read, and the list shows
// each change whether it comes before or after the list has taken the read in: none is lost, and
// none of the read's older states comes back over it.
TEST_F(SwapsTableModelTest, AListLoadingBesideTheProcessorsReadShowsEveryChangeMadeAfterIt)
{
    Store(OwnSwap("finishing", Swap::Role::Taker, Swap::State::RedeemSucceed));
    Store(OwnSwap("moving", Swap::Role::Taker, Swap::State::Funding));
    Store(OwnSwap("quiet", Swap::Role::Taker, Swap::State::Funding));
    // The processor's read waits behind this task on its owner's pool of one worker, whatever
    // ends the test.
    struct Gate {
        std::promise<void> opened;
        ~Gate() { Open(); }
        void Open()
        {
            try {
                opened.set_value();
            } catch (const std::future_error&) {
            }
        }
    } gate;
    pool_.submit([held = gate.opened.get_future().share()] { held.wait(); });
    Create();
    SwapsTableModel& running = Model(SwapsTableModel::SwapsInProgress);
    QSignalSpy loaded(&running, &SwapsTableModel::SwapsUpdated);
    ASSERT_TRUE(feeds_.back()->feed.ReadUnderWay()) << "the read has not begun";
    // The load starts in the model's first turn.
    kalvren::test::TurnEventLoop();
    MoveTo("finishing", Swap::State::Finished);
    MoveTo("moving", Swap::State::FundSucceed);
    processor_->Start();
    gate.Open();

    const auto stored = [](const char* id, Swap::State state) {
        const std::optional<Swap> swap = Stored(id);
        return swap && swap->state == state;
    };
    ASSERT_TRUE(SpinUntil(
        [&] {
            return stored("finishing", Swap::State::Finished) && stored("moving", Swap::State::FundSucceed)
                && loaded.size() == 1 && Cell(running, 0, 4) == "Fund succeed";
        },
        10s));
    EXPECT_FALSE(feeds_.back()->feed.ReadUnderWay());
    kalvren::test::TurnEventLoop();
    EXPECT_EQ(IdsOf(running), (Ids { "moving", "quiet" }));
    EXPECT_EQ(Cell(running, 0, 4), "Fund succeed");
    EXPECT_EQ(Cell(running, 1, 4), "Funding");
}

// A step stores the swap before its broadcast, which may then wait long for its answer (a slow
// link, a server that does not answer), and the step goes on after it: meanwhile the list shows
// the state the database holds, not the one from before the step.
TEST_F(SwapsTableModelTest, AStepWaitingOnItsBroadcastShowsTheStateItStoredBeforeIt)
{
    Store(OwnSwap("redeeming", Swap::Role::Taker, Swap::State::ReadyForRedeem));
    Store(OwnSwap("quiet", Swap::Role::Maker, Swap::State::Funding));
    Processor();
    SwapsTableModel& running = LoadedModel(SwapsTableModel::SwapsInProgress);
    ASSERT_EQ(Cell(running, 0, 4), "Ready for redeem");

    std::promise<void> answered;
    const std::shared_future<void> answer = answered.get_future().share();
    const auto redeem = steps_.Run([answer](Swap& swap) {
        if (swap.id != "redeeming" || swap.state != Swap::State::ReadyForRedeem)
            return;
        swap.state = Swap::State::Redeeming;
        kalvren::swapprocessor::StoreBeforeBroadcast(swap);
        answer.wait();
    });
    // Declared after the work: the broadcast is answered before the work retires, whatever ends
    // the test.
    struct Answer {
        std::promise<void>& answered;
        ~Answer() { Give(); }
        void Give()
        {
            try {
                answered.set_value();
            } catch (const std::future_error&) {
            }
        }
    } broadcast { answered };
    processor_->Start();

    const auto storedState = [](const char* id) {
        const std::optional<Swap> swap = Stored(id);
        return swap ? swap->state : Swap::State::None;
    };
    ASSERT_TRUE(SpinUntil([&] { return Cell(running, 0, 4) == "Redeeming"; }, 10s))
        << "the list still shows " << Cell(running, 0, 4) << " while the broadcast waits";
    EXPECT_EQ(storedState("redeeming"), Swap::State::Redeeming);
    EXPECT_EQ(Cell(running, 1, 4), "Funding") << "the other swap's row stays";

    broadcast.Give();
    ASSERT_TRUE(AwaitSteps(2));
    EXPECT_EQ(Cell(running, 0, 4), "Redeeming");
    EXPECT_EQ(storedState("redeeming"), Swap::State::Redeeming);
}

TEST_F(SwapsTableModelTest, ClosingThePageWithTheLoadUnderWayDropsItsResult)
{
    for (int n = 0; n < 50; ++n)
        Store(OwnSwap("swap-" + std::to_string(n), Swap::Role::Taker));
    Create();
    const kalvren::wallet::SwapFeed& feed = Feed();
    for (int round = 0; round < 5; ++round) {
        auto model = std::make_unique<SwapsTableModel>(feed, SwapsTableModel::AllSwaps);
        model->LoadFromDatabase();
        model.reset();
    }
    feeds_.back()->screens.pool.wait_until_idle();
    kalvren::test::Spin(50ms);

    SwapsTableModel& model = LoadedModel(SwapsTableModel::AllSwaps);
    EXPECT_EQ(model.rowCount(), 50);
}

TEST_F(SwapsTableModelTest, CellsShowWhatTheUserSpendsAndReceivesAndNothingForWhatIsNoAmount)
{
    const std::string beyond256Bits(80, '9');
    const struct {
        const char* name;
        Swap::Role role;
        const char* alpha;
        const char* alphaAmount;
        const char* beta;
        const char* betaAmount;
        const char* spend;
        const char* receive;
        const char* rate;
    } cases[] = {
        { "taker", Swap::Role::Taker, "BTC", "0.01500000", "ETH", "0.5", "0.015 BTC", "0.5 ETH", "1 ETH = 0.03 BTC" },
        { "maker", Swap::Role::Maker, "BTC", "0.015", "ETH", "0.5", "0.5 ETH", "0.015 BTC", "1 ETH = 0.03 BTC" },
        { "whole coins", Swap::Role::Taker, "USDT", "400", "BTC", "1", "400 USDT", "1 BTC", "1 BTC = 400 USDT" },
        { "no role", Swap::Role {}, "BTC", "0.015", "ETH", "0.5", "", "", "1 ETH = 0.03 BTC" },
        { "unknown role", static_cast<Swap::Role>(3), "BTC", "0.015", "ETH", "0.5", "", "", "1 ETH = 0.03 BTC" },
        { "unknown asset", Swap::Role::Taker, "DOGE", "10", "ETH", "0.5", "", "0.5 ETH", "" },
        { "null asset", Swap::Role::Taker, "null", "10", "ETH", "0.5", "", "0.5 ETH", "" },
        { "null amount", Swap::Role::Taker, "BTC", "null", "ETH", "0.5", "", "0.5 ETH", "" },
        { "not a number", Swap::Role::Taker, "BTC", "abc", "ETH", "0.5", "", "0.5 ETH", "" },
        { "exponent", Swap::Role::Taker, "BTC", "1e80", "ETH", "0.5", "", "0.5 ETH", "" },
        { "huge exponent", Swap::Role::Taker, "BTC", "1e999999999", "ETH", "0.5", "", "0.5 ETH", "" },
        { "beyond 256 bits", Swap::Role::Taker, "BTC", beyond256Bits.c_str(), "ETH", "0.5", "", "0.5 ETH", "" },
        { "negative", Swap::Role::Taker, "BTC", "-1", "ETH", "0.5", "", "0.5 ETH", "" },
        { "zero", Swap::Role::Taker, "BTC", "0", "ETH", "0.5", "0 BTC", "0.5 ETH", "1 ETH = 0 BTC" },
    };
    Create();
    SwapsTableModel& model = Model(SwapsTableModel::AllSwaps);
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Swap swap = Traded(c.name, c.role, c.alpha, c.alphaAmount, c.beta, c.betaAmount);
        swap.role = c.role;
        model.OnSwapUpdated(RowOf(swap));
        EXPECT_EQ(Cell(model, row, 0), c.spend);
        EXPECT_EQ(Cell(model, row, 2), c.receive);
        EXPECT_EQ(Cell(model, row, 3), c.rate);
        EXPECT_EQ(Cell(model, row, 4), "Fund succeed");
        for (int column = 0; column <= 4; ++column) {
            for (int role = 0; role <= Qt::UserRole + 4; ++role)
                model.data(model.index(row, column), role);
        }
        ++row;
    }
}

// Every state reads as a user understands it: a swap not started is waiting, not "None", and a
// failed step or the error state stands in the failure colour, the rest in white.
TEST_F(SwapsTableModelTest, EachStateReadsAsWhatItIsAndFailuresInTheFailureColour)
{
    const QColor failure("#E83232");
    const QColor white(Qt::white);
    const struct {
        Swap::State state;
        const char* text;
        QColor colour;
    } cases[] = {
        { Swap::State::None, "Waiting to start", white },
        { Swap::State::Starting, "Starting", white },
        { Swap::State::Deploying, "Deploying", white },
        { Swap::State::DeployFailed, "Deploy failed", failure },
        { Swap::State::FundFailed, "Fund failed", failure },
        { Swap::State::FundSucceed, "Fund succeed", white },
        { Swap::State::RedeemFailed, "Redeem failed", failure },
        { Swap::State::ReadyForRefund, "Ready for refund", white },
        { Swap::State::RefundFailed, "Refund failed", failure },
        { Swap::State::RefundSucceed, "Refund succeed", white },
        { Swap::State::Finished, "Finished", white },
        { Swap::State::Error, "Error", failure },
    };
    Create();
    SwapsTableModel& model = Model(SwapsTableModel::AllSwaps);
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Swap swap = OwnSwap(std::to_string(row), Swap::Role::Taker);
        swap.state = c.state;
        model.OnSwapUpdated(RowOf(swap));
        EXPECT_EQ(Cell(model, row, SwapsTableModel::StateColumn), c.text);
        EXPECT_EQ(model.data(model.index(row, SwapsTableModel::StateColumn), Qt::ForegroundRole).value<QBrush>().color(),
            c.colour);
        EXPECT_EQ(model.data(model.index(row, SwapsTableModel::SpendColumn), Qt::ForegroundRole).value<QBrush>().color(),
            white);
        ++row;
    }
}

TEST_F(SwapsTableModelTest, PresentationUserRolesFlagsAndEdits)
{
    Create();
    SwapsTableModel& model = Model(SwapsTableModel::AllSwaps);
    Swap swap = OwnSwap("first", Swap::Role::Taker);
    swap.AppendLog(SwapLog(SwapLog::Progress, "funded", {}, QDateTime::fromSecsSinceEpoch(1700000000)));
    model.OnSwapUpdated(RowOf(swap));
    model.OnSwapUpdated(RowOf(OwnSwap("second", Swap::Role::Maker)));

    EXPECT_EQ(QMetaType::type("kalvren::wallet::SwapRow"), qMetaTypeId<kalvren::wallet::SwapRow>());
    EXPECT_EQ(QMetaType::type("std::vector<kalvren::peertopeer::SwapLog>"), qMetaTypeId<std::vector<SwapLog>>());
    const auto logs = model.data(model.index(0, 2), SwapsTableModel::LogsRole).value<std::vector<SwapLog>>();
    ASSERT_EQ(logs.size(), swap.logs.size());
    EXPECT_EQ(logs.back().GetLog(), "funded");
    EXPECT_EQ(Cell(model, 1, 0, SwapsTableModel::OrderIdRole), "second");

    const QFont font = model.data(model.index(0, 3), Qt::FontRole).value<QFont>();
    EXPECT_EQ(font.family(), "RobotoMono-Regular");
    EXPECT_EQ(font.pixelSize(), 12);
    EXPECT_EQ(model.data(model.index(0, 1), Qt::TextAlignmentRole).toInt(), 0x84);
    EXPECT_EQ(model.data(model.index(0, 4), Qt::TextAlignmentRole).toInt(), 0x81);
    EXPECT_EQ(model.data(model.index(0, 2), Qt::BackgroundRole).value<QBrush>().color(), QColor("#393c43"));
    EXPECT_FALSE(model.data(model.index(1, 2), Qt::BackgroundRole).isValid());
    EXPECT_EQ(model.data(model.index(1, 0), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::white));
    EXPECT_EQ(model.data(model.index(0, 1), Qt::SizeHintRole).toSize(), QSize(30, 15));
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::SizeHintRole).isValid());
    EXPECT_EQ(model.data(model.index(0, 1), Qt::DecorationRole).toString(), ":/res/svg/ui/right-arrow-checked.svg");
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::DisplayRole).isValid());

    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_TRUE(model.index(0, 4).isValid());
    EXPECT_FALSE(model.index(0, 5).isValid());
    EXPECT_FALSE(model.index(2, 0).isValid());
    EXPECT_EQ(int(model.flags(model.index(0, 0))), 0x23);
    for (int column = 1; column <= 4; ++column)
        EXPECT_EQ(int(model.flags(model.index(0, column))), 0) << column;
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).isValid());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model.setData(model.index(1, 4), true, SwapsTableModel::ExpandedRole));
    EXPECT_TRUE(model.data(model.index(1, 0), SwapsTableModel::ExpandedRole).toBool());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][2].value<QVector<int>>(), QVector<int> { SwapsTableModel::ExpandedRole });
    EXPECT_FALSE(model.setData(model.index(1, 0), "x", Qt::DisplayRole));
    EXPECT_FALSE(model.setData(model.index(1, 0), "x", SwapsTableModel::OrderIdRole));
    EXPECT_FALSE(model.setData(QModelIndex(), true, SwapsTableModel::ExpandedRole));
    EXPECT_EQ(changed.size(), 1);
}

} // namespace swaps_table_model_test
