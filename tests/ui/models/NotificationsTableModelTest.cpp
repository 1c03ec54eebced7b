#include "informer/Informer.h"
#include "models/NotificationsTableModel.h"
#include "support/EventLoop.h"
#include "support/Screenshot.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QFont>
#include <QIcon>
#include <QSignalSpy>

namespace notifications_table_model_test {

using namespace std::chrono_literals;
using kalvren::core::api::NotificationType;
using kalvren::models::NotificationsTableModel;
using kalvren::test::SpinUntil;

class NotificationsTableModelTest : public kalvren::test::ScreenTest {
protected:
    void Post(const Notification& notification)
    {
        const int before = model.rowCount();
        emit channel.newMessage(notification);
        ASSERT_TRUE(SpinUntil([&] { return model.rowCount() > before; }, 5s));
    }

    QVariant Cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return model.data(model.index(row, column), role);
    }

    static Notification At(NotificationType type, const QString& text, const QDateTime& time)
    {
        Notification notification(type, text);
        notification.time = time;
        return notification;
    }

    Informer channel;
    NotificationsTableModel model{&channel, nullptr};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(NotificationsTableModelTest, RowArrivesInALaterPassOfTheEventLoop)
{
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    emit channel.newMessage(Notification(NotificationType::Success, QString("hello")));
    EXPECT_EQ(model.rowCount(), 0);
    ASSERT_TRUE(SpinUntil([&] { return model.rowCount() == 1; }, 5s));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), model.index(0, 3));
    EXPECT_EQ(model.columnCount(), 4);
}

TEST_F(NotificationsTableModelTest, EachTypeHasItsNameColourAndArrow)
{
    const struct {
        NotificationType type;
        const char* name;
        const char* colour;
        const char* arrow;
    } cases[] = {
        {NotificationType::Success, "Info", "#7ed321", "right-arrow-green.svg"},
        {NotificationType::Warning, "Warning", "#efad0d", "right-arrow-yellow.svg"},
        {NotificationType::Error, "Error", "#e83232", "right-arrow-red.svg"},
        {static_cast<NotificationType>(7), "Text", "#ffffff", "right-arrow-normal.svg"},
        {NotificationType::None, "Text", "#ffffff", "right-arrow-normal.svg"},
    };
    const QDateTime time(QDate(2025, 3, 3), QTime(14, 5, 9, 7));
    int row = 0;
    for (const auto& c : cases) {
        Post(At(c.type, "text", time));
        EXPECT_EQ(Cell(row, 0).toString(), c.name);
        EXPECT_EQ(Cell(row, 0, Qt::ForegroundRole).value<QBrush>().color(), QColor(c.colour)) << c.name;
        const QIcon icon = Cell(row, 2, Qt::DecorationRole).value<QIcon>();
        EXPECT_FALSE(icon.pixmap(20, 15).isNull()) << c.arrow << " is in the bundle";
        EXPECT_EQ(icon.name(), QString()) << "a file icon, not a theme icon";
        EXPECT_EQ(Cell(row, 2, Qt::SizeHintRole).toSize(), QSize(20, 15));
        EXPECT_EQ(Cell(row, 1).toString(), "03.03.2025 14:05:09.007");
        EXPECT_EQ(Cell(row, 1, Qt::ForegroundRole).value<QBrush>().color(), QColor("#ffffff"));
        ++row;
    }
}

TEST_F(NotificationsTableModelTest, MessageIsShownOnOneLine)
{
    Post(Notification(NotificationType::Error, QString("a\r\nb\nc")));
    EXPECT_EQ(Cell(0, 3).toString(), "a b c");
    EXPECT_EQ(Cell(0, 3, Qt::ToolTipRole).toString(), "a\r\nb\nc");
}

TEST_F(NotificationsTableModelTest, CellsShareOneLook)
{
    Post(Notification(NotificationType::Success, QString("first")));
    Post(Notification(NotificationType::Warning, QString("second")));
    for (int column = 0; column < 4; ++column) {
        const QFont font = Cell(0, column, Qt::FontRole).value<QFont>();
        EXPECT_EQ(font.family(), "RobotoMono-Regular");
        EXPECT_EQ(font.pixelSize(), 12);
        EXPECT_EQ(font.weight(), QFont::Normal);
        EXPECT_EQ(Cell(0, column, Qt::TextAlignmentRole).toInt(), 129);
        EXPECT_EQ(Cell(0, column, Qt::BackgroundRole).value<QBrush>().color(), QColor("#393c43")) << column;
        EXPECT_FALSE(Cell(1, column, Qt::BackgroundRole).isValid()) << "odd rows have no background";
    }
    EXPECT_FALSE(Cell(2, 0).isValid());
    EXPECT_FALSE(Cell(0, 4).isValid());
    EXPECT_FALSE(Cell(0, 0, Qt::ToolTipRole).isValid());
}

TEST_F(NotificationsTableModelTest, Headers)
{
    const char* titles[] = {"Type:", "When:", "", "Message:"};
    for (int section = 0; section < 4; ++section) {
        EXPECT_EQ(model.headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(), titles[section]);
        const QFont font = model.headerData(section, Qt::Horizontal, Qt::FontRole).value<QFont>();
        EXPECT_EQ(font.family(), "RobotoMono-Regular");
        EXPECT_EQ(font.pixelSize(), 10);
        EXPECT_EQ(font.weight(), QFont::Medium);
        EXPECT_EQ(model.headerData(section, Qt::Horizontal, Qt::ForegroundRole).value<QBrush>().color(),
                  QColor("#b2b2c0"));
        EXPECT_EQ(model.headerData(section, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 129);
        EXPECT_FALSE(model.headerData(section, Qt::Vertical, Qt::DisplayRole).isValid());
    }
    EXPECT_FALSE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).isValid());
}

TEST_F(NotificationsTableModelTest, WorkerThreadsPostToo)
{
    kalvren::test::CallOnWorker([this] {
        emit channel.newMessage(Notification(NotificationType::Warning, std::string("Not enough ETH")));
        return 0;
    });
    ASSERT_TRUE(SpinUntil([&] { return model.rowCount() == 1; }, 5s));
    EXPECT_EQ(Cell(0, 3).toString(), "Not enough ETH");
}

TEST_F(NotificationsTableModelTest, DeinitCutsTheLog)
{
    QWidget window;
    channel.Init(&window);
    Post(Notification(NotificationType::Success, QString("logged")));
    channel.Deinit();
    emit channel.newMessage(Notification(NotificationType::Success, QString("not logged")));
    kalvren::test::TurnEventLoop();
    kalvren::test::TurnEventLoop();
    EXPECT_EQ(model.rowCount(), 1);
}

} // namespace notifications_table_model_test
