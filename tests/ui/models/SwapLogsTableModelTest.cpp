#include "models/SwapLogsTableModel.h"

#include "support/EventLoop.h"
#include "ui/models/ModelContract.h"

#include <QBrush>
#include <QFont>
#include <QIcon>
#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <memory>

namespace swap_logs_table_model_test {

using kalvren::models::SwapLogsTableModel;
using kalvren::peertopeer::SwapLog;
using kalvren::peertopeer::SwapLogs;
using kalvren::test::ModelContract;
using kalvren::test::TurnEventLoop;

const QDateTime kWritten(QDate(2025, 3, 3), QTime(14, 5, 9, 7));

SwapLogs Entries(int count, const QString& text = "step")
{
    SwapLogs entries;
    for (int i = 0; i < count; ++i)
        entries.emplace_back(SwapLog::Progress, text + QString::number(i), SwapLog::MetaData {}, kWritten.addSecs(i));
    return entries;
}

// A source standing in for the swaps model: one swap per row, its entries in the logs role.
class SwapLogsTableModelTest : public ::testing::Test {
protected:
    void SetLogs(int row, const QVariant& value)
    {
        if (row >= source.rowCount())
            source.setRowCount(row + 1);
        ASSERT_TRUE(source.setData(source.index(row, 0), value, SwapLogsTableModel::kLogsRole));
    }
    void SetLogs(int row, const SwapLogs& entries) { SetLogs(row, QVariant::fromValue(entries)); }

    QStandardItemModel source { 2, 1 };
};

TEST_F(SwapLogsTableModelTest, EntriesAppearAfterOnePassAndEachNewCountIsAnnounced)
{
    SetLogs(1, Entries(3));
    SwapLogsTableModel model(&source, 1);
    ModelContract contract(&model);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_EQ(model.rowCount(), 0) << "nothing is read before the event loop runs";

    TurnEventLoop();
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 2);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), model.index(2, 2));

    // A fourth entry: one row at the bottom, then the whole table.
    SetLogs(1, Entries(4));
    ASSERT_EQ(model.rowCount(), 4);
    ASSERT_EQ(inserted.size(), 2);
    EXPECT_EQ(inserted[1][1].toInt(), 3);
    EXPECT_EQ(inserted[1][2].toInt(), 3);
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[1][0].toModelIndex(), model.index(0, 0));
    EXPECT_EQ(changed[1][1].toModelIndex(), model.index(3, 2));
    EXPECT_EQ(model.data(model.index(3, 1), Qt::DisplayRole).toString(), "step3");

    // The same count with other texts, and a change of another swap: nothing is announced, the
    // cells read the new texts.
    QSignalSpy sourceChanged(&source, &QAbstractItemModel::dataChanged);
    SetLogs(1, Entries(4, "again"));
    SetLogs(0, Entries(7));
    EXPECT_EQ(sourceChanged.size(), 2);
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(inserted.size(), 2);
    EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), "again0");

    // Fewer entries: rows leave at the bottom.
    SetLogs(1, Entries(2));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 2);
    EXPECT_EQ(removed[0][2].toInt(), 3);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(contract.TakeFailures().isEmpty());

    // A value that is no list of entries reads as none: every row leaves, and the closing
    // dataChanged names the cells of an empty table.
    SetLogs(1, QVariant(QStringLiteral("not a log")));
    EXPECT_EQ(model.rowCount(), 0);
    ASSERT_EQ(changed.size(), 4);
    EXPECT_FALSE(changed[3][0].toModelIndex().isValid());
    EXPECT_TRUE(contract.OnlyEmptyTableDataChanged());
}

TEST_F(SwapLogsTableModelTest, TheEntriesTravelAsTheMetatypeTheSwapsModelRegisters)
{
    // Taking the id registers the type; only then does its name lead to it.
    const int id = qMetaTypeId<SwapLogs>();
    EXPECT_EQ(QMetaType::type("std::vector<kalvren::peertopeer::SwapLog>"), id);
    EXPECT_EQ(SwapLogsTableModel::kLogsRole, 257);
}

TEST_F(SwapLogsTableModelTest, EachKindHasItsColourAndFlag)
{
    const struct {
        int state;
        const char* colour;
        const char* flag;
    } cases[] = {
        { 0, "#b2b2c0", "gray-flag" },
        { 1, "#ffffff", "white-flag" },
        { 2, "#7ed321", "green-flag" },
        { 3, "#e83232", "red-flag" },
        { 5, "#b2b2c0", nullptr },
    };
    SwapLogs entries;
    for (const auto& c : cases)
        entries.emplace_back(static_cast<SwapLog::State>(c.state), "text", SwapLog::MetaData {}, kWritten);
    SetLogs(0, entries);
    SwapLogsTableModel model(&source, 0);
    ModelContract contract(&model);
    TurnEventLoop();
    ASSERT_EQ(model.rowCount(), 5);

    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        const auto cell = [&](int column, int role) { return model.data(model.index(row, column), role); };
        EXPECT_EQ(cell(0, Qt::DisplayRole).toString(), "03.03.2025 - 14:05:09");
        EXPECT_EQ(cell(1, Qt::DisplayRole).toString(), "text");
        EXPECT_EQ(cell(1, Qt::ForegroundRole).value<QBrush>().color(), QColor(c.colour));
        // Only the text column is coloured.
        EXPECT_EQ(cell(0, Qt::ForegroundRole).value<QBrush>().color(), QColor("#b2b2c0"));
        EXPECT_EQ(cell(2, Qt::ForegroundRole).value<QBrush>().color(), QColor("#b2b2c0"));
        const QVariant flag = cell(2, Qt::DecorationRole);
        if (c.flag == nullptr) {
            EXPECT_FALSE(flag.isValid());
        } else {
            EXPECT_FALSE(flag.value<QIcon>().pixmap(15, 15).isNull()) << c.flag << " is in the bundle";
        }
        EXPECT_EQ(cell(2, Qt::SizeHintRole).toSize(), QSize(15, 15));
        EXPECT_FALSE(cell(1, Qt::SizeHintRole).isValid());
        for (int column = 0; column < 3; ++column) {
            const QFont font = cell(column, Qt::FontRole).value<QFont>();
            EXPECT_EQ(font.family(), "RobotoMono-Regular");
            EXPECT_EQ(font.pixelSize(), 12);
            EXPECT_EQ(font.weight(), QFont::Normal);
            EXPECT_EQ(cell(column, Qt::TextAlignmentRole).toInt(), 0x81);
            EXPECT_FALSE(cell(column, Qt::BackgroundRole).isValid()) << "no stripes";
            EXPECT_EQ(model.flags(model.index(row, column)), Qt::ItemIsEnabled) << "enabled, not selectable";
        }
        EXPECT_FALSE(cell(0, Qt::DecorationRole).isValid());
        ++row;
    }
    EXPECT_EQ(model.flags(model.index(5, 0)), Qt::NoItemFlags);
    EXPECT_FALSE(model.data(model.index(5, 0), Qt::DisplayRole).isValid());
    for (const Qt::Orientation orientation : { Qt::Horizontal, Qt::Vertical })
        EXPECT_FALSE(model.headerData(0, orientation, Qt::DisplayRole).isValid());
    EXPECT_TRUE(contract.TakeFailures().isEmpty());
}

TEST_F(SwapLogsTableModelTest, ARowBeyondTheSourceStaysEmptyUntilTheSourceHasIt)
{
    SwapLogsTableModel model(&source, 3);
    ModelContract contract(&model);
    TurnEventLoop();
    EXPECT_EQ(model.rowCount(), 0);

    // A change notice that covers the row while the source has no such row is ignored.
    SetLogs(1, Entries(2));
    emit source.dataChanged(source.index(0, 0), source.index(1, 0));
    EXPECT_EQ(model.rowCount(), 0);

    SetLogs(3, Entries(2));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(1, 1), Qt::DisplayRole).toString(), "step1");
    EXPECT_TRUE(contract.TakeFailures().isEmpty());
}

TEST_F(SwapLogsTableModelTest, WithoutASourceTheTableIsEmpty)
{
    SwapLogsTableModel orphan(nullptr, 0);
    TurnEventLoop();
    EXPECT_EQ(orphan.rowCount(), 0);

    // A source that goes away leaves a table that answers nothing.
    auto gone = std::make_unique<QStandardItemModel>(1, 1);
    gone->setData(gone->index(0, 0), QVariant::fromValue(Entries(2)), SwapLogsTableModel::kLogsRole);
    SwapLogsTableModel model(gone.get(), 0);
    TurnEventLoop();
    ASSERT_EQ(model.rowCount(), 2);
    gone.reset();
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::DisplayRole).isValid());
}

} // namespace swap_logs_table_model_test
