#include "widgets/TransactionsLogTableView.h"

#include "support/ScreenAnswers.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace transactions_log_table_view_test {

using kalvren::test::ClearOverrideCursors;
using kalvren::test::OverrideCursorShape;
using kalvren::widgets::TransactionsLogTableView;

constexpr int kRows = 3;
constexpr int kColumns = 6;

// A shown view over a small table of the history model's six columns, the model checked by
// Qt's tester. Every cell is 60 wide and 30 high, so the view has room below the rows.
class TransactionsLogTableViewTest : public ::testing::Test {
protected:
    TransactionsLogTableViewTest()
        : model(kRows, kColumns), tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal)
    {
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column)
                model.setItem(row, column, new QStandardItem(QString("%1:%2").arg(row).arg(column)));
        }
    }

    void SetUp() override { ClearOverrideCursors(); }
    void TearDown() override { ClearOverrideCursors(); }

    // A new view, so that no press is remembered from before.
    std::unique_ptr<TransactionsLogTableView> Show(QAbstractItemModel* shown)
    {
        auto view = std::make_unique<TransactionsLogTableView>();
        view->setModel(shown);
        view->horizontalHeader()->setDefaultSectionSize(60);
        view->verticalHeader()->setDefaultSectionSize(30);
        view->resize(kColumns * 60 + 80, kRows * 30 + 150);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    static QPoint At(const TransactionsLogTableView& view, int row, int column)
    {
        return view.visualRect(view.model()->index(row, column)).center();
    }
    // Below the last row, inside the viewport.
    static QPoint BelowTheRows(const TransactionsLogTableView& view)
    {
        return QPoint(10, view.viewport()->height() - 10);
    }

    static void Move(TransactionsLogTableView& view, const QPoint& point)
    {
        QMouseEvent move(QEvent::MouseMove, point, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
    }

    QStandardItemModel model;
    QAbstractItemModelTester tester;
};

TEST_F(TransactionsLogTableViewTest, APressAndAReleaseOnOneCellAreOneClickOfTheReleasedButton)
{
    // One step of a case: press, release or double-click event of `button` at a cell (row, column),
    // or below the rows when row is -1.
    enum Action { Press, Release, DoubleClick };
    struct Step {
        Action action;
        Qt::MouseButton button;
        int row;
        int column;
    };
    struct Click {
        Qt::MouseButton button;
        int row;
        int column;
        bool operator==(const Click& other) const
        {
            return button == other.button && row == other.row && column == other.column;
        }
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<Click> clicks;
    } cases[] = {
        { "press and release on one cell", { { Press, Qt::LeftButton, 1, 2 }, { Release, Qt::LeftButton, 1, 2 } },
            { { Qt::LeftButton, 1, 2 } } },
        { "press on one cell, release on another",
            { { Press, Qt::LeftButton, 1, 2 }, { Release, Qt::LeftButton, 1, 3 } }, {} },
        { "another row of the same column",
            { { Press, Qt::LeftButton, 0, 3 }, { Release, Qt::LeftButton, 2, 3 } }, {} },
        { "the right button clicks too", { { Press, Qt::RightButton, 2, 3 }, { Release, Qt::RightButton, 2, 3 } },
            { { Qt::RightButton, 2, 3 } } },
        { "the middle button clicks too", { { Press, Qt::MiddleButton, 0, 0 }, { Release, Qt::MiddleButton, 0, 0 } },
            { { Qt::MiddleButton, 0, 0 } } },
        { "a press below the rows keeps the cell pressed before",
            { { Press, Qt::LeftButton, 0, 2 }, { Press, Qt::LeftButton, -1, 0 }, { Release, Qt::LeftButton, 0, 2 } },
            { { Qt::LeftButton, 0, 2 } } },
        { "a release below the rows is no click",
            { { Press, Qt::LeftButton, 0, 2 }, { Release, Qt::LeftButton, -1, 0 } }, {} },
        { "a release without a press is no click", { { Release, Qt::LeftButton, 1, 1 } }, {} },
        // As the window system delivers it: the second press comes as the double click.
        { "a double click is two clicks",
            { { Press, Qt::LeftButton, 1, 4 }, { Release, Qt::LeftButton, 1, 4 }, { DoubleClick, Qt::LeftButton, 1, 4 },
                { Release, Qt::LeftButton, 1, 4 } },
            { { Qt::LeftButton, 1, 4 }, { Qt::LeftButton, 1, 4 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = Show(&model);
        std::vector<Click> seen;
        QObject::connect(view.get(), &TransactionsLogTableView::CellClicked,
            [&](Qt::MouseButton button, const QModelIndex& cell) {
                EXPECT_EQ(cell.model(), &model);
                seen.push_back({ button, cell.row(), cell.column() });
            });
        for (const Step& step : c.steps) {
            const QPoint point = step.row < 0 ? BelowTheRows(*view) : At(*view, step.row, step.column);
            if (step.action == Press)
                QTest::mousePress(view->viewport(), step.button, Qt::NoModifier, point);
            else if (step.action == Release)
                QTest::mouseRelease(view->viewport(), step.button, Qt::NoModifier, point);
            else {
                QMouseEvent doubleClick(QEvent::MouseButtonDblClick, point, step.button, step.button, Qt::NoModifier);
                QApplication::sendEvent(view->viewport(), &doubleClick);
            }
        }
        EXPECT_TRUE(seen == c.clicks) << seen.size() << " clicks";
    }
}

TEST_F(TransactionsLogTableViewTest, AnEmptyTableHasNoCellToClick)
{
    QStandardItemModel empty(0, kColumns);
    QAbstractItemModelTester emptyTester(&empty, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto view = Show(&empty);
    int clicks = 0;
    QObject::connect(view.get(), &TransactionsLogTableView::CellClicked, [&] { ++clicks; });
    for (const QPoint point : { QPoint(5, 5), QPoint(100, 20), BelowTheRows(*view) })
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(view->property("pressed-index").toModelIndex().isValid());
}

// The hand shows where a click copies something: over the amount and the addresses.
TEST_F(TransactionsLogTableViewTest, ThePointerIsAHandOverTheCopyableColumnsAndAnArrowElsewhere)
{
    auto view = Show(&model);
    EXPECT_EQ(OverrideCursorShape(), std::nullopt);
    const Qt::CursorShape expected[kColumns] = { Qt::ArrowCursor, Qt::ArrowCursor, Qt::PointingHandCursor,
        Qt::PointingHandCursor, Qt::ArrowCursor, Qt::ArrowCursor };
    for (int pass = 0; pass < 3; ++pass) {
        for (int column = 0; column < kColumns; ++column) {
            Move(*view, At(*view, pass, column));
            EXPECT_EQ(OverrideCursorShape(), expected[column]) << "column " << column;
        }
    }

    Move(*view, At(*view, 1, 3));
    Move(*view, BelowTheRows(*view));
    EXPECT_EQ(OverrideCursorShape(), Qt::PointingHandCursor) << "below the rows the pointer stays as it was";

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view.get(), &leave);
    EXPECT_EQ(OverrideCursorShape(), Qt::ArrowCursor);
    EXPECT_EQ(ClearOverrideCursors(), 1) << "each change replaces the one override";
}

} // namespace transactions_log_table_view_test
