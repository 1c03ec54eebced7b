/*
 * Tests the list of swaps on the exchange pages together with its rows, from the database up to
 * the pixels. Swaps are stored first, Create() then makes the processor over them, a feed carries
 * its swaps to a SwapsTableModel, and the view builds one SwapWidget per model row. Rows arrive
 * through the event loop, so the tests spin until the expected number stands there before they
 * look at texts, widths, heights or unfolded logs. State changes are named with MoveTo() and
 * happen once the processor runs. The screenshot tests at the end compare whole rows and pages
 * with stored pictures.
 */
#include "exchange/SwapWidget.h"
#include "exchange/SwapsTableView.h"

#include "informer/Informer.h"
#include "models/SwapLogsTableModel.h"
#include "models/SwapsTableModel.h"
#include "widgetutils/WidgetUtils.h"

#include "core/swaps/SwapSamples.h"
#include "currency/CurrencyCatalogue.h"
#include "support/LogCapture.h"
#include "support/ScreenAnswers.h"
#include "support/ScreenBackground.h"
#include "support/Screenshot.h"
#include "swapprocessor/ClaimNotes.h"
#include "swapprocessor/SwapProcessorFixture.h"
#include "wallet/SwapRows.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace swaps_table_view_test {

using namespace std::chrono_literals;
using kalvren::core::api::NotificationType;
using kalvren::models::SwapsTableModel;
using kalvren::peertopeer::Swap;
using kalvren::peertopeer::SwapLog;
using kalvren::test::SpinUntil;
using kalvren::views::SwapsTableView;
using kalvren::widgets::SwapWidget;
using Texts = std::vector<std::string>;

// Name of the dynamic property in which the view keeps the id of the swap whose log is unfolded.
// It is an empty string after the user folds the log again.
constexpr const char* kVisibleSwap = "last-visible-swap-id";

// Swap lists over a real swap processor whose passes move each swap to the state the test
// names; the swaps are the records a new swap starts as, stored in a database of their own.
class SwapsTableViewTest : public kalvren::test::SwapProcessorFixture {
protected:
    // GoogleTest looks this function up by name on the fixture class, so declaring it here decides
    // which set-up runs once for the whole suite.
    static void SetUpTestSuite() { kalvren::test::ScreenTest::SetUpTestSuite(); }

    void SetUp() override
    {
        // The base class prepares its part first; StepToTargets() and the page's colours build on
        // it.
        SwapProcessorFixture::SetUp();
        StepToTargets();
        // The page's dark ground, which the list and its unstriped rows show.
        QPalette ground = page_.palette();
        ground.setColor(QPalette::Window, QColor("#2e3136"));
        page_.setPalette(ground);
        page_.setAutoFillBackground(true);
        page_.resize(760, 400);
    }

    void TearDown() override
    {
        // Some tests never call Create() and have no processor. Where there is one, it stops here,
        // while the models, feeds and views that listen to it still exist, because the members are
        // destroyed only after TearDown().
        if (processor_)
            processor_->Stop();
    }

    // This installation's new swap of `id` in `role`, moved on to `state`.
    Swap Created(const std::string& id, Swap::Role role, Swap::State state, const std::string& alphaAmount = "0.01",
        const std::string& betaAmount = "0.5") const
    {
        auto order = kalvren::test::AcceptedOrder("BTC", "ETH", alphaAmount, betaAmount);
        order.id = id;
        // The role decides which end of the order is this installation: as Maker the maker's id is
        // Own() and the taker's is kPeer, as Taker the other way round. The identities passed to
        // Swap::Create() below follow the same choice.
        const std::string maker = role == Swap::Role::Maker ? Own() : kalvren::test::kPeer;
        const std::string taker = role == Swap::Role::Maker ? kalvren::test::kPeer : Own();
        const auto type = kalvren::orderservice::network_identity::NetworkIdentityType::order_service;
        order.maker.id = maker;
        order.maker.network_identity = { type, maker };
        order.taker->id = taker;
        order.taker->network_identity = { type, taker };
        auto swap = Swap::Create(order,
            role == Swap::Role::Maker ? kalvren::test::MakerIdentities() : kalvren::test::TakerIdentities(), role);
        EXPECT_TRUE(swap);
        // The state is set directly, without passing through the ones before it. The rest of the
        // record stays that of a new swap, so a test that needs funds, terms or log entries has to
        // fill them in itself.
        swap->state = state;
        return *swap;
    }

    // A fresh model of the processor, checked by the model tester all its life.
    SwapsTableModel* Model(SwapsTableModel::Filter filter)
    {
        // The feed is kept in the fixture because the model follows it for as long as the model
        // lives. The model itself belongs to the page, or to the view that takes it over.
        feeds_.push_back(std::make_unique<kalvren::test::SwapListFeed>(*processor_));
        auto* model = new SwapsTableModel(feeds_.back()->feed, filter, &page_);
        // The tester is a child of the model and goes with it. In Fatal mode it aborts the run at
        // the first change that breaks the rules for item models, such as a row inserted without
        // its signals.
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal, model);
        return model;
    }

    // A list as the exchange pages make it: default widths, then a fresh model.
    SwapsTableView& List(SwapsTableModel::Filter filter)
    {
        views_.push_back(std::make_unique<SwapsTableView>(&channel_, &page_));
        SwapsTableView& view = *views_.back();
        view.SetDefaultColumnSizeHints({ 100, 70, 100, 100, 100 });
        // The model comes from the processor that exists now, so Create() has to be called before
        // List().
        view.SetModel(Model(filter));
        view.resize(page_.size());
        view.show();
        return view;
    }

    static std::vector<QLabel*> Cells(const SwapWidget& row)
    {
        // The labels are found by object name and come in the order in which the row made them,
        // which is what lets the tests use an index as the column: 0 for what is spent, 1 for the
        // arrow, 2 for what is received, 3 for the rate and 4 for the state.
        std::vector<QLabel*> cells;
        for (QLabel* label : row.findChildren<QLabel*>("ColumnLabel"))
            cells.push_back(label);
        return cells;
    }

    // Each row's texts of cells 0, 2, 3 and 4, joined by "|".
    static Texts RowTexts(const SwapsTableView& view)
    {
        Texts texts;
        for (const SwapWidget* row : view.Rows()) {
            // Cell 1 is left out because it holds the arrow as a picture and has no text to
            // compare.
            const auto cells = Cells(*row);
            texts.push_back((cells[0]->text() + "|" + cells[2]->text() + "|" + cells[3]->text() + "|" + cells[4]->text())
                                .toStdString());
        }
        return texts;
    }

    static Texts Ids(const SwapsTableView& view)
    {
        // The ids come from the view's own mapping of row to swap, so comparing them also shows
        // whether that mapping is right after rows have moved.
        Texts ids;
        for (const SwapWidget* row : view.Rows())
            ids.push_back(view.GetSwapId(row).toStdString());
        return ids;
    }

    static std::vector<bool> Unfolded(const SwapsTableView& view)
    {
        std::vector<bool> unfolded;
        for (const SwapWidget* row : view.Rows())
            unfolded.push_back(row->LogsIsVisibile());
        return unfolded;
    }

    // Whether any pixel of the label's text is the failure red rather than white or grey.
    static bool ShowsRed(QLabel& label)
    {
        const QImage shown = label.grab().toImage();
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QColor colour = shown.pixelColor(x, y);
                // White fails on green and blue, a grey has equal channels and fails too, and the
                // dark ground #2e3136 has a red of only 46. One matching pixel is enough, since
                // smoothed letter edges mix with the ground.
                if (colour.red() > 160 && colour.green() < 90 && colour.blue() < 90)
                    return true;
            }
        }
        return false;
    }

    // The list makes its scroll area at least as tall as its content, so this minimum height
    // should equal RowsHeight(). The tests check that pair after adding, removing, changing and
    // unfolding rows.
    static int ListHeight(const SwapsTableView& view) { return view.findChild<QScrollArea*>()->minimumHeight(); }

    static int RowsHeight(const SwapsTableView& view)
    {
        int height = 0;
        for (const SwapWidget* row : view.Rows())
            height += row->sizeHint().height();
        return height;
    }

    // The point is in the row's own coordinates, near its top left corner, where the row's cells
    // are and not its unfolded log.
    static void Click(SwapWidget* row) { QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10)); }

    // Before the page, whose models follow them.
    std::vector<std::unique_ptr<kalvren::test::SwapListFeed>> feeds_;
    // Declared before the page and the views, so it is destroyed after the rows that were given
    // its address.
    Informer channel_;
    QWidget page_;
    // Each view has the page as parent and is owned here as well. Being the last member, this
    // vector is destroyed first, and a view that goes takes itself off its parent's list, so the
    // page does not delete it a second time.
    std::vector<std::unique_ptr<SwapsTableView>> views_;
};

TEST_F(SwapsTableViewTest, TheListFollowsTheProcessorsSwapsAsTheyAreAddedChangeAndFinish)
{
    // Stored before Create(), so that the processor finds the swaps in its database from the
    // start.
    Store(Created("first", Swap::Role::Taker, Swap::State::Funding));
    Store(Created("middle", Swap::Role::Maker, Swap::State::FundSucceed, "0.02", "1"));
    Store(Created("last", Swap::Role::Taker, Swap::State::ReadyForRedeem));
    Create();
    SwapsTableView& running = List(SwapsTableModel::SwapsInProgress);
    SwapsTableView& finished = List(SwapsTableModel::FinishedSwaps);
    page_.show();
    ASSERT_TRUE(SpinUntil([&] { return running.Rows().size() == 3; }, 10s));

    EXPECT_EQ(Ids(running), (Texts { "first", "middle", "last" }));
    // A taker spends alpha and receives beta, a maker the reverse, which is why the second row
    // starts with ETH. The rate is alpha divided by beta for both roles: 0.01 / 0.5 and 0.02 / 1
    // both give 0.02 BTC for 1 ETH.
    EXPECT_EQ(RowTexts(running),
        (Texts { "0.01 BTC|0.5 ETH|1 ETH = 0.02 BTC|Funding", "1 ETH|0.02 BTC|1 ETH = 0.02 BTC|Fund succeed",
            "0.01 BTC|0.5 ETH|1 ETH = 0.02 BTC|Ready for redeem" }));
    EXPECT_FALSE(Cells(*running.Rows()[0])[1]->pixmap(Qt::ReturnByValue).isNull()) << "the arrow";
    EXPECT_TRUE(finished.Rows().empty());

    // The unfolded log stays with its swap when the swap moves up.
    Click(running.Rows()[2]);
    EXPECT_EQ(running.property(kVisibleSwap).toString(), "last");

    // This swap was never stored; the signal alone has to be enough for the list to add a row for
    // an id it does not know, at the end.
    emit processor_->SwapUpdated(Created("fresh", Swap::Role::Maker, Swap::State::Starting));
    ASSERT_TRUE(SpinUntil([&] { return running.Rows().size() == 4; }, 10s));
    EXPECT_EQ(RowTexts(running)[3], "0.5 ETH|0.01 BTC|1 ETH = 0.02 BTC|Starting");

    // Both targets are named before Start(), so the processor's first passes already know where to
    // take the swaps.
    MoveTo("first", Swap::State::Redeeming);
    MoveTo("middle", Swap::State::Finished);
    processor_->Start();
    ASSERT_TRUE(SpinUntil([&] { return running.Rows().size() == 3 && finished.Rows().size() == 1; }, 10s));
    // A separate wait, because the new state of one swap can reach the list later than the
    // departure of another.
    ASSERT_TRUE(SpinUntil([&] { return RowTexts(running)[0].find("Redeeming") != std::string::npos; }, 10s));

    EXPECT_EQ(Ids(running), (Texts { "first", "last", "fresh" })) << "each position shows the swap that now stands there";
    // "last" stood at position 2 when it was clicked and stands at position 1 now that "middle"
    // has left. The flag moved with the swap, so unfolding is tied to the id and not to the
    // position.
    EXPECT_EQ(Unfolded(running), (std::vector<bool> { false, true, false }));
    // A finished swap says when it ended.
    const QString ended = Stored("middle")->logs.back().GetTimestamp().toString("dd.MM.yyyy hh:mm");
    EXPECT_EQ(RowTexts(finished), (Texts { "1 ETH|0.02 BTC|1 ETH = 0.02 BTC|Finished " + ended.toStdString() }));
    EXPECT_EQ(ListHeight(running), RowsHeight(running));
}

// A long list grows over several turns of the event loop; it ends with one row per swap, each
// at its swap's position with its texts, the columns lined up and the height summed over all
// rows, and a swap that changes meanwhile shows its change.
TEST_F(SwapsTableViewTest, ALongListGrowsToEveryRowInTheModelsOrder)
{
    constexpr int kSwaps = 45;
    // The amounts run from 0.01 for n = 0 to 0.045 for n = 44. For n = 9 the text is 0.010, the
    // same value as for n = 0, so the rows are told apart by id and not by amount.
    for (int n = 0; n < kSwaps; ++n)
        Store(Created("s" + std::to_string(n), Swap::Role::Taker, Swap::State::Funding, "0.0" + std::to_string(n + 1)));
    Create();
    SwapsTableView& view = List(SwapsTableModel::SwapsInProgress);
    page_.show();
    const QAbstractItemModel& model = *view.GetModel();
    ASSERT_TRUE(SpinUntil([&] { return model.rowCount() == kSwaps && view.Rows().size() == kSwaps; }, 10s));
    MoveTo("s44", Swap::State::FundSucceed);
    processor_->Start();
    const auto changedShown = [&] {
        const Texts ids = Ids(view);
        // The row is looked up by id, since nothing here fixes the place of a swap. If the id is
        // missing, the difference equals the number of ids, and the check against kSwaps below
        // keeps that from being used as an index.
        const auto row = std::find(ids.begin(), ids.end(), "s44") - ids.begin();
        return row < kSwaps && RowTexts(view)[static_cast<std::size_t>(row)].find("Fund succeed") != std::string::npos;
    };
    ASSERT_TRUE(SpinUntil(changedShown, 10s));

    Texts expected;
    // The model gives a swap's id under Qt::UserRole. Taking the expected order from the model
    // keeps the test free of any assumption about how it sorts.
    for (int row = 0; row < model.rowCount(); ++row)
        expected.push_back(model.index(row, 0).data(Qt::UserRole).toString().toStdString());
    EXPECT_EQ(Ids(view), expected);
    const Texts texts = RowTexts(view);
    for (int row = 0; row < kSwaps; ++row) {
        // A row's joined text starts with its first cell, so comparing only that many characters
        // checks the amount without repeating the rest.
        const std::string amount = model.index(row, 0).data(Qt::DisplayRole).toString().toStdString();
        EXPECT_EQ(texts[static_cast<std::size_t>(row)].substr(0, amount.size()), amount) << "row " << row;
    }
    const QVector<int> widths = view.GetDefaultColumnSizeHints();
    // The columns line up because every row gives its cell of a column the same minimum width, the
    // one the view reports.
    for (const SwapWidget* row : view.Rows()) {
        for (int column = 0; column < SwapsTableView::kColumnCount; ++column)
            EXPECT_EQ(Cells(*row)[static_cast<std::size_t>(column)]->minimumWidth(), widths[column]);
    }
    EXPECT_EQ(ListHeight(view), RowsHeight(view));
}

// A change of every row in one announcement, as when many swaps are merged at once: right after
// it every row shows its swap's change, the columns line up at the new widest cells, the
// unfolded log stays with its swap and the height is summed over the changed rows.
TEST_F(SwapsTableViewTest, AChangeOfEveryRowAtOnceShowsInEveryRowLinedUpAndSummed)
{
    constexpr int kSwaps = 24;
    std::vector<Swap> swaps;
    for (int n = 0; n < kSwaps; ++n) {
        swaps.push_back(Created("s" + std::to_string(n), Swap::Role::Taker, Swap::State::Funding));
        Store(swaps.back());
    }
    Create();
    SwapsTableView& view = List(SwapsTableModel::SwapsInProgress);
    page_.show();
    // The cast gives access to OnSwapsUpdated(), which the test calls itself to put all changes
    // into one announcement; through the processor they could arrive in several.
    auto& model = static_cast<SwapsTableModel&>(*view.GetModel());
    ASSERT_TRUE(SpinUntil([&] { return view.Rows().size() == kSwaps; }, 10s));
    Click(view.Rows()[5]);
    // Taken before the change as the measure for the wider amounts that follow.
    const QVector<int> before = view.GetDefaultColumnSizeHints();

    // Each swap receives more than before, in more digits, and has moved on.
    for (int n = 0; n < kSwaps; ++n) {
        // For n = 0 this gives 12345.601 and for n = 23 it gives 12345.6231. The closing 1 means
        // no amount ends in a zero, so the expected text is the same whether or not trailing zeros
        // are shown.
        swaps[static_cast<std::size_t>(n)].beta_asset.nominal_amount = "12345.6" + std::to_string(n) + "1";
        swaps[static_cast<std::size_t>(n)].state = Swap::State::FundSucceed;
    }
    // The spy has to exist before the call below, as it records only signals sent after it was
    // made.
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    std::vector<kalvren::wallet::SwapRow> rows;
    std::transform(swaps.begin(), swaps.end(), std::back_inserter(rows), kalvren::wallet::RowOf);
    model.OnSwapsUpdated(rows);
    ASSERT_EQ(changes.size(), 1) << "one announcement for every row";

    // There is no waiting from here on: the rows must be up to date as soon as OnSwapsUpdated()
    // has returned.
    ASSERT_EQ(view.Rows().size(), kSwaps);
    for (int n = 0; n < kSwaps; ++n) {
        const auto cells = Cells(*view.Rows()[n]);
        EXPECT_EQ(cells[0]->text(), "0.01 BTC") << n;
        EXPECT_EQ(cells[2]->text(), "12345.6" + QString::number(n) + "1 ETH") << n;
        EXPECT_EQ(cells[4]->text(), "Fund succeed") << n;
    }
    const QVector<int> widths = view.GetDefaultColumnSizeHints();
    // The longer amounts must widen the column. The loop after this checks that every row took the
    // new width and that no cell needs more than it gets.
    EXPECT_GT(widths[SwapsTableModel::ReceiveColumn], before[SwapsTableModel::ReceiveColumn]);
    for (const SwapWidget* row : view.Rows()) {
        for (int column = 0; column < SwapsTableView::kColumnCount; ++column) {
            EXPECT_EQ(Cells(*row)[static_cast<std::size_t>(column)]->minimumWidth(), widths[column]) << column;
            EXPECT_GE(widths[column], row->GetSizeHints()[column].width()) << column;
        }
    }
    // Only row 5 was clicked, and an update of its swap must neither fold it nor unfold another.
    std::vector<bool> unfolded(kSwaps, false);
    unfolded[5] = true;
    EXPECT_EQ(Unfolded(view), unfolded);
    EXPECT_EQ(ListHeight(view), RowsHeight(view));
}

// A row that comes in a later turn than the others and is wider than all of them: the rows made
// before take its widths too, the unfolded log stays where it was and the height is summed over
// every row, the new one included.
TEST_F(SwapsTableViewTest, ALaterWiderRowWidensTheRowsBeforeIt)
{
    constexpr int kSwaps = 10;
    for (int n = 0; n < kSwaps; ++n)
        Store(Created("s" + std::to_string(n), Swap::Role::Taker, Swap::State::Funding));
    Create();
    SwapsTableView& view = List(SwapsTableModel::SwapsInProgress);
    page_.show();
    ASSERT_TRUE(SpinUntil([&] { return view.Rows().size() == kSwaps; }, 10s));
    Click(view.Rows()[2]);
    const QVector<int> before = view.GetDefaultColumnSizeHints();

    // The rate is 12345678.12345678 BTC divided by 0.000000000000000001 ETH, about 1.23e25 BTC for
    // 1 ETH, which is far longer than any other cell. The swap is announced by the signal alone,
    // after the first ten rows stand.
    emit processor_->SwapUpdated(
        Created("wide", Swap::Role::Taker, Swap::State::Funding, "12345678.12345678", "0.000000000000000001"));
    ASSERT_TRUE(SpinUntil([&] { return view.Rows().size() == kSwaps + 1; }, 10s));

    const QVector<int> widths = view.GetDefaultColumnSizeHints();
    EXPECT_GT(widths[3], before[3]) << "the long rate widens its column";
    // The loop covers the ten older rows as well as the new one, so widening only the row that
    // caused it would fail here.
    for (const SwapWidget* row : view.Rows()) {
        for (int column = 0; column < SwapsTableView::kColumnCount; ++column) {
            EXPECT_EQ(Cells(*row)[static_cast<std::size_t>(column)]->minimumWidth(), widths[column]) << column;
            EXPECT_GE(widths[column], row->GetSizeHints()[column].width()) << column;
        }
    }
    // The new row comes last, so the row unfolded earlier keeps position 2.
    std::vector<bool> unfolded(kSwaps + 1, false);
    unfolded[2] = true;
    EXPECT_EQ(Unfolded(view), unfolded);
    EXPECT_EQ(ListHeight(view), RowsHeight(view));
}

TEST_F(SwapsTableViewTest, ColumnsLineUpAtTheirWidestCellAndShrinkBackWhenItLeaves)
{
    // Without rows a column is as wide as its default or its title, whichever is wider.
    SwapsTableView bare(&channel_, nullptr);
    // The titles are measured instead of written down, since their widths depend on the font of
    // the machine.
    QVector<int> titles;
    for (const QLabel* title : bare.findChildren<QLabel*>("SwapsHeaderLabel"))
        titles.append(title->sizeHint().width());
    ASSERT_EQ(titles.size(), 5);
    // Works out the expected widths for a list of defaults of any length. With { 120, 80, 90 } the
    // columns 3 and 4 have no default, count as 0 and take the width of their titles; entries past
    // the fifth are never read.
    const auto widest = [&](const QVector<int>& defaults) {
        QVector<int> widths;
        for (int column = 0; column < 5; ++column)
            widths.append(std::max(column < defaults.size() ? defaults[column] : 0, titles[column]));
        return widths;
    };
    bare.SetDefaultColumnSizeHints({ 120, 80, 90 });
    EXPECT_EQ(bare.GetDefaultColumnSizeHints(), widest({ 120, 80, 90 }));
    // Seven values for five columns: the last two must be ignored. The values are tiny as well, so
    // a width left over from the call before, such as 120, would show.
    bare.SetDefaultColumnSizeHints({ 1, 2, 3, 4, 5, 6, 7 });
    EXPECT_EQ(bare.GetDefaultColumnSizeHints(), widest({ 1, 2, 3, 4, 5 }));

    Store(Created("plain", Swap::Role::Taker, Swap::State::Funding));
    Store(Created("wide", Swap::Role::Taker, Swap::State::Funding, "12345678.12345678", "0.000000000000000001"));
    Create();
    SwapsTableView& view = List(SwapsTableModel::SwapsInProgress);
    page_.show();
    ASSERT_TRUE(SpinUntil([&] { return view.Rows().size() == 2; }, 10s));

    const QVector<int> wide = view.GetDefaultColumnSizeHints();
    const QVector<int> defaults { 100, 70, 100, 100, 100 };
    // Two things are checked per column: the shared width is at least the default, and it is at
    // least what each cell asks for.
    for (int column = 0; column < 5; ++column) {
        EXPECT_GE(wide[column], defaults[column]);
        for (const SwapWidget* row : view.Rows()) {
            EXPECT_EQ(Cells(*row)[column]->minimumWidth(), wide[column]) << column;
            EXPECT_GE(wide[column], row->GetSizeHints()[column].width()) << column;
        }
    }
    // The default is 100, so the rate column has to be wider than 200.
    EXPECT_GT(wide[3], 2 * defaults[3]) << "the long rate widens its column in every row";

    // A finished swap leaves the list of swaps in progress and takes the widest cell with it, so
    // the width must be worked out again from the rows that remain.
    MoveTo("wide", Swap::State::Finished);
    processor_->Start();
    ASSERT_TRUE(SpinUntil([&] { return view.Rows().size() == 1; }, 10s));
    const QVector<int> narrow = view.GetDefaultColumnSizeHints();
    EXPECT_LT(narrow[3], wide[3]);
    // Shrinking stops at the default width of 100, even if the remaining rate would fit into less.
    EXPECT_GE(narrow[3], 100);
    EXPECT_EQ(Cells(*view.Rows()[0])[3]->minimumWidth(), narrow[3]);
}

TEST_F(SwapsTableViewTest, AClickOnARowUnfoldsItsLogAndFoldsAnyOther)
{
    Store(Created("a", Swap::Role::Taker, Swap::State::Funding));
    Store(Created("b", Swap::Role::Maker, Swap::State::Funding));
    Create();
    SwapsTableView& view = List(SwapsTableModel::SwapsInProgress);
    page_.show();
    ASSERT_TRUE(SpinUntil([&] { return view.Rows().size() == 2; }, 10s));
    // Kept as the height to which the list must return once both logs are folded.
    const int folded = ListHeight(view);
    EXPECT_EQ(folded, RowsHeight(view));

    // The same two widgets are used throughout the test; a click must change the rows in place and
    // not build new ones.
    SwapWidget* a = view.Rows()[0];
    SwapWidget* b = view.Rows()[1];
    Click(a);
    EXPECT_EQ(Unfolded(view), (std::vector<bool> { true, false }));
    EXPECT_EQ(b->findChild<QTableView*>(), nullptr) << "a log never unfolded costs its row no table";
    EXPECT_GT(ListHeight(view), folded);
    EXPECT_EQ(ListHeight(view), RowsHeight(view));
    // One click has two effects: it folds the log of a and unfolds that of b, so at most one log
    // is open at a time.
    Click(b);
    EXPECT_EQ(Unfolded(view), (std::vector<bool> { false, true }));
    EXPECT_EQ(view.property(kVisibleSwap).toString(), "b");
    // A second click on the unfolded row folds it, which leaves no row open, empties the property
    // and gives the list its first height back.
    Click(b);
    EXPECT_EQ(Unfolded(view), (std::vector<bool> { false, false }));
    EXPECT_EQ(view.property(kVisibleSwap).toString(), "");
    EXPECT_EQ(ListHeight(view), folded);

    // Only a press and a release both on the row count.
    QTest::mousePress(a, Qt::LeftButton, Qt::NoModifier, QPoint(-5, 10));
    // The press was 5 pixels left of the row, so this release inside it is no click.
    QTest::mouseRelease(a, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    QTest::mousePress(a, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    // The reverse case: pressed inside, released 5 pixels below the row.
    QTest::mouseRelease(a, Qt::LeftButton, Qt::NoModifier, QPoint(20, a->height() + 5));
    // A further release inside without a new press. The press of the case before must be forgotten
    // by now, or this would count as a click.
    QTest::mouseRelease(a, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_EQ(Unfolded(view), (std::vector<bool> { false, false }));
}

// A row paints the background its model gives, under its cells, and draws the arrow's picture
// at the model's size; each follows the model's changes, and without them the page shows
// through and the arrow's cell is empty.
TEST_F(SwapsTableViewTest, ARowShowsTheBackgroundAndArrowItsModelGives)
{
    const QColor ground("#2e3136");
    const QString arrow = ":/res/svg/ui/right-arrow-checked.svg";
    const QString flag = ":/res/svg/ui/red-flag.svg";
    // A plain item model stands in for the swaps model, so the test can set each role itself and
    // needs no processor.
    QStandardItemModel source(1, SwapWidget::kCellCount);
    SwapWidget row(&source, 0, &channel_, &page_);
    row.SetDefaultRowHeight(30);
    // The row is never moved from the page's corner, so its coordinates are also the page's: the
    // pixel read below is at (495, 5) in both.
    row.resize(500, 30);
    // Switched on before the steps, which change the model only after the row was made and expect
    // the row to follow.
    row.EnableUpdates(true);
    page_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
    // The second step keeps the arrow's file and changes its size, the third keeps the size and
    // changes the file, so each alone must lead to a new picture. The last step clears everything
    // with invalid values.
    const struct {
        QVariant background;
        QColor shown;
        QVariant file;
        QVariant size;
    } steps[] = {
        { QBrush(QColor("#393c43")), QColor("#393c43"), arrow, QSize(30, 15) },
        { QBrush(QColor("#68232b")), QColor("#68232b"), arrow, QSize(20, 10) },
        { QBrush(QColor("#68232b")), QColor("#68232b"), flag, QSize(20, 10) },
        { QVariant(), ground, QVariant(), QVariant() },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.shown.name().toStdString() + " " + step.file.toString().toStdString());
        source.setData(source.index(0, 0), step.background, Qt::BackgroundRole);
        source.setData(source.index(0, 1), step.file, Qt::DecorationRole);
        source.setData(source.index(0, 1), step.size, Qt::SizeHintRole);
        // Beyond the last cell's text, where only the row's background is.
        EXPECT_EQ(page_.grab().toImage().pixelColor(row.width() - 5, 5), step.shown);
        // The expected picture is drawn from the same file at the model's size, so the comparison
        // covers both the file and the size.
        const QImage shown = Cells(row)[1]->pixmap(Qt::ReturnByValue).toImage();
        if (step.file.isValid())
            EXPECT_EQ(shown, QIcon(step.file.toString()).pixmap(step.size.toSize()).toImage());
        else
            EXPECT_TRUE(shown.isNull());
    }
}

// A right-click on an entry's text offers its details, each value cut to fit the menu; the
// copy takes the whole value.
TEST_F(SwapsTableViewTest, TheLogsMenuCopiesAnEntrysDetails)
{
    const std::string hash = "0x9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0";
    Swap swap = Created("logged", Swap::Role::Taker, Swap::State::FundSucceed);
    swap.AppendLog(SwapLog(SwapLog::Progress, "ETH fund succeed", SwapLog::MetaData { { { "tx hash", hash }, { "confirmations", "7" } } },
        QDateTime::currentDateTime()));
    swap.AppendLog(SwapLog(SwapLog::Problem, "no details", SwapLog::MetaData {}, QDateTime::currentDateTime()));
    // A new swap may already have log entries of its own. The two added above are the last, so the
    // first of them, the one with details, stands at size - 2 and the one without at size - 1.
    const int detailed = static_cast<int>(swap.logs.size()) - 2;
    Store(swap);
    Create();
    SwapsTableView& view = List(SwapsTableModel::SwapsInProgress);
    page_.show();
    ASSERT_TRUE(SpinUntil([&] { return view.Rows().size() == 1; }, 10s));
    SwapWidget* row = view.Rows()[0];
    Click(row);
    auto* logs = row->findChild<QTableView*>();
    ASSERT_TRUE(logs);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
    ASSERT_EQ(logs->model()->rowCount(), detailed + 2);
    // visualRect() answers in the coordinates of the table's viewport, the same ones in which
    // customContextMenuRequested passes its position, so the centre of a cell can be handed on as
    // it is.
    const auto at = [&](int entry, int column) { return logs->visualRect(logs->model()->index(entry, column)).center(); };

    // The three places are the time and the flag of the entry with details, and the text of the
    // entry without any.
    for (const QPoint place : { at(detailed, 0), at(detailed, 2), at(detailed + 1, 1) }) {
        // The handler is there before the signal is sent. It closes a menu that opens against
        // expectation, and Answered() then tells that it ran.
        const auto answer = kalvren::test::WhenMenuOpens([](QMenu& menu) { menu.close(); });
        emit logs->customContextMenuRequested(place);
        EXPECT_FALSE(answer->Answered()) << "no menu on the time or the flag, nor without details";
    }

    kalvren::test::LogCapture log(kalvren::log::info);
    std::vector<Notification> posted;
    QObject::connect(&channel_, &Informer::newMessage, [&](const Notification& notice) { posted.push_back(notice); });
    QStringList offered;
    QString shownHash;
    QStringList toolTips;
    const auto answer = kalvren::test::WhenMenuOpens([&](QMenu& menu) {
        offered = kalvren::test::ActionTexts(menu);
        // Where the hash is cut depends on the font, so the expected text is worked out with the
        // menu's own metrics and the same limit of 200 pixels.
        shownHash = kalvren::utils::CutStringToWidth(QString::fromStdString(hash), "...", menu.fontMetrics(), 200);
        for (const QAction* action : menu.actions()) {
            toolTips.append(action->toolTip());
            // Only the visible text is shortened. The whole value travels with the action, as its
            // property and as its tool tip.
            EXPECT_EQ(action->property("meta-data").toString(), action->toolTip());
        }
        EXPECT_TRUE(kalvren::test::ChooseAction(menu, "Copy tx hash: " + shownHash));
    });
    emit logs->customContextMenuRequested(at(detailed, 1));
    ASSERT_TRUE(answer->Answered());
    // The entries come in the order in which the details were given, and a short value such as 7
    // stays uncut.
    EXPECT_EQ(offered, (QStringList { "Copy tx hash: " + shownHash, "Copy confirmations: 7" }));
    EXPECT_TRUE(shownHash.contains("...")) << "the hash is cut in its middle";
    EXPECT_LT(shownHash.size(), static_cast<int>(hash.size()));
    EXPECT_EQ(toolTips, (QStringList { QString::fromStdString(hash), "7" }));
    // The clipboard must hold all 66 characters of the hash and not the shortened text of the menu
    // entry.
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(hash));
    ASSERT_TRUE(SpinUntil([&] { return !posted.empty(); }, 5s));
    EXPECT_EQ(posted[0].type, NotificationType::Success);
    EXPECT_EQ(posted[0].text, QString::fromStdString("Transaction id copied: " + hash));
    // Exactly one line: copying once must not be logged twice.
    EXPECT_TRUE(log.Lines("swaps.log").filter(QString::fromStdString("Copy to clipboard: " + hash)).size() == 1);
}

TEST_F(SwapsTableViewTest, ANewModelReplacesTheRowsAndTheOldModelGoes)
{
    Store(Created("one", Swap::Role::Taker, Swap::State::Funding));
    // An ended swap in the error state belongs to the finished list, so it is missing from the
    // first model and the only row of the second.
    Store(Created("two", Swap::Role::Taker, Swap::State::Error));
    Create();
    SwapsTableView& view = List(SwapsTableModel::SwapsInProgress);
    page_.show();
    ASSERT_TRUE(SpinUntil([&] { return view.Rows().size() == 1; }, 10s));
    // A QPointer turns null when its object is deleted, which lets the test see the old model go.
    // The page is still its parent, so only the view's exchange of models can have deleted it by
    // then.
    const QPointer<QAbstractItemModel> old(view.GetModel());

    SwapsTableModel* finished = Model(SwapsTableModel::FinishedSwaps);
    view.SetModel(finished);
    EXPECT_TRUE(old.isNull());
    // The new model has no rows yet, as its swaps come with a later turn of the event loop. Rows
    // of the old model must not stay visible until then.
    EXPECT_TRUE(view.Rows().empty());
    EXPECT_EQ(ListHeight(view), 0) << "an empty model makes an empty list";
    ASSERT_TRUE(SpinUntil([&] { return view.Rows().size() == 1; }, 10s));
    EXPECT_EQ(Ids(view), (Texts { "two" }));
    // Takes the first six characters of the last cell. The blank after "Error" shows that more
    // text follows the state.
    EXPECT_EQ(RowTexts(view)[0].substr(RowTexts(view)[0].rfind('|') + 1, 6), "Error ");

    // Without a model the list is empty, and asking for the id of no row gives an empty string
    // instead of failing.
    view.SetModel(nullptr);
    EXPECT_TRUE(view.Rows().empty());
    EXPECT_EQ(view.GetSwapId(nullptr), "");
}

// A model that already holds swaps when it is given to the list: its rows show them at once and
// follow their changes, without waiting for a change of the model's rows.
TEST_F(SwapsTableViewTest, AModelThatAlreadyHoldsSwapsIsShownAtOnce)
{
    Store(Created("loaded", Swap::Role::Taker, Swap::State::Funding));
    Create();
    SwapsTableModel* model = Model(SwapsTableModel::SwapsInProgress);
    // The model is filled before the view exists, so the view sees no insertion and has to read
    // the rows already there.
    ASSERT_TRUE(SpinUntil([&] { return model->rowCount() == 1; }, 10s));
    SwapsTableView view(&channel_, &page_);
    view.SetModel(model);
    // Compared without waiting: SetModel() itself must have built the row.
    EXPECT_EQ(RowTexts(view), (Texts { "0.01 BTC|0.5 ETH|1 ETH = 0.02 BTC|Funding" }));

    // The row must also be connected to later changes, not just filled once.
    MoveTo("loaded", Swap::State::FundSucceed);
    processor_->Start();
    EXPECT_TRUE(SpinUntil([&] { return RowTexts(view) == Texts { "0.01 BTC|0.5 ETH|1 ETH = 0.02 BTC|Fund succeed" }; }, 10s));
}

// One list per group of states, its first log unfolded.
// Fault: a raised claim showed in the swap's log as a grey line without an amount. Unfolded, the
// log tells the raise in white, with the fee before and after it.
TEST_F(SwapsTableViewTest, ARaisedClaimIsToldInTheSwapsLogWithBothFeesScreenshot)
{
    // The maker redeems alpha, the bitcoin.
    Swap swap = Created("raised", Swap::Role::Maker, Swap::State::Redeeming);
    swap.AppendLog(SwapLog(SwapLog::Progress, "Maker BTC redeem transaction broadcast", {}, QDateTime::currentDateTime()));
    const kalvren::core::api::CurrencyUnit& bitcoin = *kalvren::core::GetCurrencyUnitFromCode("BTC");
    // The two amounts are in the smallest unit of bitcoin, of which 100000000 make one: 1430 is
    // 0.0000143 BTC and 32591 is 0.00032591 BTC, the numbers looked for in the log below.
    kalvren::swapprocessor::NoteRaisedFee(swap, bitcoin, "redeem",
        "4e0c9a7b1f3d5e2a6b8c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c", 1430, 32591, bitcoin);
    Store(swap);
    Create();
    SwapsTableView& view = List(SwapsTableModel::SwapsInProgress);
    page_.show();
    ASSERT_TRUE(SpinUntil([&] { return view.Rows().size() == 1; }, 10s));
    Click(view.Rows()[0]);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
    const QTableView* log = view.Rows()[0]->findChild<QTableView*>();
    ASSERT_NE(log, nullptr);
    const QAbstractItemModel& entries = *log->model();
    ASSERT_GE(entries.rowCount(), 2);
    // The raise was noted after the broadcast entry, so it is the last one in the log.
    const int last = entries.rowCount() - 1;
    const QString told = entries.index(last, kalvren::models::SwapLogsTableModel::TextColumn).data().toString();
    EXPECT_TRUE(told.contains("from 0.0000143 BTC to 0.00032591 BTC")) << told.toStdString();
    const QColor colour
        = entries.index(last, kalvren::models::SwapLogsTableModel::TextColumn).data(Qt::ForegroundRole).value<QBrush>().color();
    EXPECT_EQ(colour, QColor("#ffffff")) << "white, not the grey of a note: " << colour.name().toStdString();
    // The rows are laid out once the unfolded log has its height.
    ASSERT_TRUE(SpinUntil([&] { return ListHeight(view) == RowsHeight(view); }, 10s));
    ASSERT_EQ(view.Rows().size(), 1);
    kalvren::test::ExpectScreenshot(*view.Rows()[0], "raised-fee", 0.05);
}

// A swap that waits on the other party says so in its state, with what it waits for: here a
// taker whose maker has not allowed the redeem yet, beside one that may redeem.
TEST_F(SwapsTableViewTest, ASwapWaitingOnTheOtherPartySaysWhatItWaitsForScreenshot)
{
    for (const bool allowed : { false, true }) {
        Swap swap = Created(allowed ? "allowed" : "waiting", Swap::Role::Taker, Swap::State::ReadyForRedeem);
        swap.communication = kalvren::test::CompleteTerms();
        // Both funds get a transaction, one confirmation and the verified flag, the same for both
        // swaps. The permission set below is then the one thing that tells them apart.
        for (auto* fund : { &swap.alpha_blockchain_state.fund, &swap.beta_blockchain_state.fund }) {
            fund->tx = std::string(64, 'f');
            fund->tx_conf = 1;
            fund->verified = true;
        }
        swap.SetAllowRedeemPermission("beta", allowed);
        Store(swap);
    }
    Create();
    SwapsTableView& view = List(SwapsTableModel::SwapsInProgress);
    page_.show();
    ASSERT_TRUE(SpinUntil([&] { return view.Rows().size() == 2; }, 10s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
    // A set, because the order of the two rows does not matter here.
    std::set<std::string> states;
    for (const SwapWidget* row : view.Rows())
        states.insert(Cells(*row)[SwapsTableModel::StateColumn]->text().toStdString());
    EXPECT_EQ(states, (std::set<std::string> { "Waiting for the other party to allow the redeem", "Ready for redeem" }));
    // The picture waits for the rows to stand in the list, laid out at their height.
    const auto laidOut = [&] {
        // Layout requests wait in the event queue; sending them now brings the geometry read below
        // up to date.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const auto rows = view.Rows();
        // A row counts as laid out when it is visible, has a height and its lower edge, mapped
        // into the view, does not lie below the view's own.
        return ListHeight(view) == RowsHeight(view) && std::all_of(rows.begin(), rows.end(), [&](const SwapWidget* row) {
            return row->isVisible() && row->height() > 0 && row->mapTo(&view, QPoint(0, row->height())).y() <= view.height();
        });
    };
    ASSERT_TRUE(SpinUntil(laidOut, 10s));
    // An empty answer means that nothing in the view is cut off; otherwise the text names the
    // parts, which helps more than a picture that differs.
    EXPECT_EQ(kalvren::test::CutOffParts(view).toStdString(), "");
    kalvren::test::ExpectScreenshot(view, "waiting-for-the-other-party", 0.05);
}

TEST_F(SwapsTableViewTest, ScreenshotsOfEachStateGroup)
{
    using State = Swap::State;
    // Each group becomes one list and one picture. The filter has to match the states: finished
    // and failed swaps appear only under FinishedSwaps, and with the wrong filter the wait for the
    // rows would run out.
    const struct {
        const char* name;
        SwapsTableModel::Filter filter;
        std::vector<State> states;
    } groups[] = {
        { "handshake", SwapsTableModel::SwapsInProgress, { State::None, State::Starting } },
        { "funding", SwapsTableModel::SwapsInProgress,
            { State::ReadyForDeploy, State::Deploying, State::DeploySucceed, State::Funding, State::FundSucceed } },
        { "redeem", SwapsTableModel::SwapsInProgress, { State::ReadyForRedeem, State::Redeeming, State::RedeemSucceed } },
        { "refund", SwapsTableModel::SwapsInProgress,
            { State::ReadyForRefund, State::Refunding, State::RefundFailed, State::RefundSucceed } },
        { "finished", SwapsTableModel::FinishedSwaps, { State::Finished, State::Finished } },
        { "error", SwapsTableModel::FinishedSwaps, { State::Error, State::Error } },
    };
    // One pair of alpha and beta per row, used in turn. The largest group has five states and uses
    // all five pairs, so no two rows of a picture show the same amounts.
    const char* const amounts[][2] = { { "0.015", "0.5" }, { "0.2", "6.4" }, { "0.0005", "21.125" }, { "1", "31" },
        { "0.03", "1" } };
    for (const auto& group : groups) {
        SCOPED_TRACE(group.name);
        // The list of the group before goes first, ahead of the processor that Create() replaces
        // below.
        views_.clear();
        // The database is shared by all groups, so without this the next processor would also load
        // the swaps of the groups before.
        RunSql("DELETE FROM swaps;");
        for (std::size_t n = 0; n < group.states.size(); ++n) {
            // Rows alternate between taker and maker, so a group shows both directions, starting
            // with a taker.
            const auto role = n % 2 == 0 ? Swap::Role::Taker : Swap::Role::Maker;
            Swap swap = Created(std::string(group.name) + "-" + std::to_string(n), role, group.states[n],
                amounts[n % std::size(amounts)][0], amounts[n % std::size(amounts)][1]);
            swap.AppendLog(SwapLog(SwapLog::Note, "BTC fund transaction broadcast",
                SwapLog::MetaData { { { "tx hash", "4e0c9a7b1f3d5e2a6b8c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c" } } },
                QDateTime::currentDateTime()));
            // Failed states also get a problem entry, so the log that is unfolded for the error
            // group shows one.
            if (group.states[n] == State::Error || group.states[n] == State::RefundFailed)
                swap.AppendLog(SwapLog(SwapLog::Problem, "The peer declined the swap", {}, QDateTime::currentDateTime()));
            Store(swap);
        }
        Create();
        SwapsTableView& view = List(group.filter);
        page_.show();
        ASSERT_TRUE(SpinUntil([&] { return static_cast<std::size_t>(view.Rows().size()) == group.states.size(); }, 10s));
        Click(view.Rows()[0]);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
        // Gives the event loop time to lay out the unfolded log before positions and heights are
        // compared.
        kalvren::test::Spin(50ms);
        EXPECT_EQ(ListHeight(view), RowsHeight(view));
        for (const SwapWidget* row : view.Rows()) {
            for (int column = 0; column < SwapWidget::kCellCount; ++column)
                EXPECT_EQ(Cells(*row)[column]->x(), Cells(*view.Rows()[0])[column]->x()) << "column " << column;
        }
        // A failed state shows in red, every other in white; none reads "None". No two cells of a
        // row overlap: the rate keeps clear of the state.
        for (const SwapWidget* row : view.Rows()) {
            const auto cells = Cells(*row);
            // QRect::right() is the last pixel inside, so a cell at x = 0 with a width of 100 ends
            // at 99 and the next may start at 100. The comparison allows cells that touch and
            // fails for any that share a pixel.
            for (std::size_t left = 0; left + 1 < cells.size(); ++left)
                EXPECT_LE(cells[left]->geometry().right(), cells[left + 1]->geometry().left() - 1) << "cell " << left;
            QLabel* state = Cells(*row)[SwapsTableModel::StateColumn];
            EXPECT_NE(state->text(), "None");
            // The error state is followed by more text in its cell, so only its beginning is
            // compared, while a failed refund is recognised by how its text ends.
            const bool failed = state->text().endsWith("failed") || state->text().startsWith("Error");
            // Checked both ways: a failed state without red fails here, and so does red on any
            // other state.
            EXPECT_EQ(ShowsRed(*state), failed) << state->text().toStdString();
        }
        kalvren::test::ExpectScreenshot(page_, group.name, 0.05);
    }
}

} // namespace swaps_table_view_test
