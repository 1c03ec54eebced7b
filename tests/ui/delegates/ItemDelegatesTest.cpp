#include "delegates/ButtonStyledItemDelegate.h"
#include "delegates/IconItemDelegate.h"
#include "delegates/OneLineTextItemDelegate.h"
#include "exchange/OrdersTableView.h"
#include "models/OrdersTableModel.h"
#include "orderservice/OrderServiceClient.h"
#include "orderservice/ProtocolFrame.h"
#include "orderservice/ProtocolMethods.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/ScreenBackground.h"
#include "support/Screenshot.h"
#include "ui/delegates/RoleTable.h"
#include "ui/models/ModelContract.h"
#include "ui/models/OrdersTableReading.h"
#include "wallet/OrderBook.h"

#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

namespace item_delegates_test {

using namespace std::chrono_literals;
using kalvren::delegates::ButtonStyledItemDelegate;
using kalvren::models::OrdersTableModel;
using kalvren::orderservice::order::Order;
using kalvren::test::MakeOrder;
using kalvren::test::RoleTable;
using kalvren::test::SpinUntil;

QPushButton* ButtonOf(QWidget* editor)
{
    return editor ? editor->findChild<QPushButton*>("button") : nullptr;
}

class ItemDelegatesTest : public kalvren::test::ScreenTest {
protected:
    QWidget parent;
    QStyleOptionViewItem option;
};

// The button cell reads its look from the model role by role; the size hint comes last, and a
// value of the wrong type falls back instead of showing something wrong.
TEST_F(ItemDelegatesTest, TheButtonTakesItsLookFromTheModelWithTheSizeHintLast)
{
    const QString green = "QPushButton { background-color: #16e744; }";
    QFont font("RobotoMono-Regular");
    font.setPixelSize(11);
    const struct {
        const char* name;
        QVariant visible, text, style, toolTip, font, size;
        bool shown;
        QSize expectedSize;
        QString expectedText, expectedStyle;
    } cases[] = {
        { "all roles", true, "SWAP", green, "swap it", font, QSize(90, 24), true, QSize(90, 24), "SWAP", green },
        { "shown without a size hint", true, "SWAP", green, {}, {}, {}, true, QSize(0, 0), "SWAP", green },
        { "hidden with a size hint", false, "Cancel", {}, {}, {}, QSize(90, 24), false, QSize(90, 24), "Cancel", "" },
        { "no visibility", {}, "SWAP", {}, {}, {}, QSize(90, 24), false, QSize(90, 24), "SWAP", "" },
        { "wrong types", QSize(1, 1), QSize(2, 2), QSize(3, 3), QSize(4, 4), "not a font", "90x24", false,
            QSize(0, 0), "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoleTable model(1, 5);
        model.Set(0, 4, Qt::EditRole, c.visible);
        model.Set(0, 4, Qt::DisplayRole, c.text);
        model.Set(0, 4, Qt::DecorationRole, c.style);
        model.Set(0, 4, Qt::ToolTipRole, c.toolTip);
        model.Set(0, 4, Qt::FontRole, c.font);
        model.Set(0, 4, Qt::SizeHintRole, c.size);
        ButtonStyledItemDelegate delegate(nullptr);
        QWidget* editor = delegate.createEditor(&parent, option, model.index(0, 4));
        QPushButton* button = ButtonOf(editor);
        ASSERT_TRUE(button);
        EXPECT_EQ(!button->isHidden(), c.shown);
        EXPECT_EQ(button->size(), c.expectedSize);
        EXPECT_EQ(button->minimumSize(), c.expectedSize);
        EXPECT_EQ(button->maximumSize(), c.expectedSize);
        EXPECT_EQ(button->text(), c.expectedText);
        EXPECT_EQ(button->styleSheet(), c.expectedStyle);
        EXPECT_EQ(button->toolTip(), c.toolTip.userType() == QMetaType::QString ? c.toolTip.toString() : QString());
        const QFont expectedFont = c.font.userType() == QMetaType::QFont ? font : QApplication::font();
        EXPECT_EQ(button->font().toString(), expectedFont.toString());
        EXPECT_EQ(button->property("model_index").toModelIndex(), model.index(0, 4));
    }
}

TEST_F(ItemDelegatesTest, TheEditorFollowsTheModelAndClearsWhatItNoLongerGives)
{
    const QString stripe = "QWidget {background-color: #393C43;}";
    RoleTable model(2, 5);
    model.Set(1, 4, Qt::EditRole, true);
    model.Set(1, 4, Qt::DisplayRole, "SWAP");
    model.Set(1, 4, Qt::DecorationRole, "QPushButton { color: white; }");
    model.Set(1, 4, Qt::BackgroundRole, stripe);
    model.Set(1, 4, Qt::SizeHintRole, QSize(90, 24));
    ButtonStyledItemDelegate delegate(nullptr);
    QWidget* editor = delegate.createEditor(&parent, option, model.index(1, 4));
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->autoFillBackground());
    EXPECT_EQ(editor->styleSheet(), stripe);

    model.Set(1, 4, Qt::DisplayRole, "Cancel");
    model.Set(1, 4, Qt::DecorationRole, {});
    model.Set(1, 4, Qt::BackgroundRole, 7);
    delegate.setEditorData(editor, model.index(1, 4));
    EXPECT_EQ(ButtonOf(editor)->text(), "Cancel");
    EXPECT_TRUE(ButtonOf(editor)->styleSheet().isEmpty());
    EXPECT_EQ(editor->styleSheet(), "7") << "a number is a text";
    model.Set(1, 4, Qt::BackgroundRole, QSize(1, 1));
    delegate.setEditorData(editor, model.index(1, 4));
    EXPECT_TRUE(editor->styleSheet().isEmpty());

    EXPECT_EQ(delegate.createEditor(nullptr, option, model.index(1, 4)), nullptr);
    EXPECT_EQ(delegate.createEditor(&parent, option, QModelIndex()), nullptr);
    option.rect = QRect(10, 20, 100, 30);
    delegate.updateEditorGeometry(editor, option, model.index(1, 4));
    EXPECT_EQ(editor->geometry(), option.rect);
    EXPECT_EQ(delegate.sizeHint(option, model.index(1, 4)), QSize(100, 30));
}

// Clicks report the cell they were made on; a button that is not the delegate's, or one whose
// editor the view has closed, reports nothing.
TEST_F(ItemDelegatesTest, OnlyALiveEditorsButtonReportsItsCell)
{
    RoleTable model(3, 5);
    for (int row = 0; row < 3; ++row) {
        model.Set(row, 4, Qt::EditRole, true);
        model.Set(row, 4, Qt::SizeHintRole, QSize(90, 24));
    }
    ButtonStyledItemDelegate delegate(nullptr);
    QSignalSpy clicked(&delegate, &ButtonStyledItemDelegate::Clicked);
    QWidget* editor = delegate.createEditor(&parent, option, model.index(2, 4));
    QTest::mouseClick(ButtonOf(editor), Qt::LeftButton);
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][0].toModelIndex(), model.index(2, 4));
    EXPECT_EQ(clicked[0][1].toBool(), false);

    QPushButton stranger(&parent);
    QObject::connect(&stranger, &QPushButton::clicked, &delegate, &ButtonStyledItemDelegate::OnPushButtonClicked);
    QTest::mouseClick(&stranger, Qt::LeftButton);
    delegate.OnPushButtonClicked(false);
    EXPECT_EQ(clicked.size(), 1);

    const QPointer<QWidget> dying(editor);
    delegate.destroyEditor(editor, model.index(2, 4));
    ASSERT_TRUE(dying) << "deleted later";
    EXPECT_TRUE(dying->isHidden());
    ButtonOf(dying)->click();
    EXPECT_EQ(clicked.size(), 1);
    EXPECT_TRUE(SpinUntil([&] { return dying.isNull(); }, 5s));
}

// The icon's rectangle starts at ((left + right) / 2 - w / 2, (top + bottom) / 2 - h / 2) of
// the cell, over the cell's background; a cell without an icon shows its background alone.
TEST_F(ItemDelegatesTest, TheIconIsPaintedCentredOverTheBackground)
{
    QPixmap red(30, 15);
    red.fill(Qt::red);
    const struct {
        const char* name;
        QVariant icon;
        QRect cell;
        std::optional<QRect> painted;
    } cases[] = {
        { "icon", QIcon(red), QRect(0, 0, 100, 30), QRect(34, 7, 30, 15) },
        { "odd cell", QIcon(red), QRect(10, 20, 101, 31), QRect(45, 28, 30, 15) },
        { "no icon", {}, QRect(0, 0, 100, 30), std::nullopt },
        { "a path is no icon", ":/res/svg/ui/right-arrow-checked.svg", QRect(0, 0, 100, 30), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoleTable model(1, 2);
        model.Set(0, 1, Qt::BackgroundRole, QBrush(Qt::blue));
        model.Set(0, 1, Qt::DecorationRole, c.icon);
        model.Set(0, 1, Qt::SizeHintRole, QSize(30, 15));
        IconItemDelegate delegate(nullptr);
        QImage image(120, 60, QImage::Format_ARGB32);
        image.fill(Qt::white);
        option.rect = c.cell;
        {
            QPainter painter(&image);
            delegate.paint(&painter, option, model.index(0, 1));
        }
        QRect redPixels;
        int otherPixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel == Qt::red)
                    redPixels |= QRect(x, y, 1, 1);
                else if (pixel != (c.cell.contains(x, y) ? QColor(Qt::blue) : QColor(Qt::white)))
                    ++otherPixels;
            }
        }
        EXPECT_EQ(otherPixels, 0) << "the background fills exactly the cell";
        if (c.painted)
            EXPECT_EQ(redPixels, *c.painted);
        else
            EXPECT_TRUE(redPixels.isNull());
    }
    IconItemDelegate delegate(nullptr);
    EXPECT_EQ(delegate.sizeHint(option, QModelIndex()), QSize(-1, -1));
}

// Every kind of cell looks as Qt's own delegate draws it, pixel for pixel, over a padded and a
// plain style sheet, enabled or not: texts that fit, aligned each way, in other fonts and
// colours, over a background; texts elided at each side; and the cells it leaves to Qt's
// delegate (several lines, an icon, a check box, a selection, no text).
TEST_F(ItemDelegatesTest, TheOneLineTextCellLooksAsWithQtsOwnDelegate)
{
    const QString wide = QStringLiteral("tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7");
    QFont bold("Roboto Mono", 14, QFont::Bold);
    QPixmap red(12, 12);
    red.fill(Qt::red);
    const std::vector<std::vector<std::pair<int, QVariant>>> rows = {
        { { Qt::DisplayRole, "0.1234 BTC" } },
        { { Qt::DisplayRole, "centred" }, { Qt::TextAlignmentRole, int(Qt::AlignCenter) } },
        { { Qt::DisplayRole, "right, low" }, { Qt::TextAlignmentRole, int(Qt::AlignRight | Qt::AlignBottom) } },
        { { Qt::DisplayRole, "bold, yellow" }, { Qt::FontRole, bold }, { Qt::ForegroundRole, QBrush(QColor("#efad0d")) },
            { Qt::BackgroundRole, QBrush(QColor("#393c43")) } },
        { { Qt::DisplayRole, wide } },
        { { Qt::DisplayRole, wide }, { Qt::TextAlignmentRole, int(Qt::AlignCenter) } },
        { { Qt::DisplayRole, "two\nlines" } },
        { { Qt::DisplayRole, "with an icon" }, { Qt::DecorationRole, QIcon(red) } },
        { { Qt::DisplayRole, "checked" }, { Qt::CheckStateRole, Qt::Checked } },
        { { Qt::DisplayRole, "" }, { Qt::BackgroundRole, QBrush(Qt::blue) } },
        { { Qt::DisplayRole, 12.5 } },
    };
    RoleTable model(static_cast<int>(rows.size()), 1);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (const auto& [role, value] : rows[row])
            model.Set(static_cast<int>(row), 0, role, value);
    }
    QTableView view;
    view.setModel(&model);
    view.setWordWrap(false);
    view.verticalHeader()->setDefaultSectionSize(30);
    view.horizontalHeader()->setStretchLastSection(true);
    view.setTextElideMode(Qt::ElideMiddle);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    kalvren::delegates::OneLineTextItemDelegate own(&view);
    QStyledItemDelegate qts;
    for (const char* sheet : { "QTableView::item { padding-right: 12px; padding-left: 3px; }", "" }) {
        for (const int width : { 700, 240 }) {
            for (const bool enabled : { true, false }) {
                SCOPED_TRACE(testing::Message() << sheet << " " << width << (enabled ? " enabled" : " disabled"));
                view.setStyleSheet(sheet);
                view.setEnabled(enabled);
                view.resize(width, 30 * static_cast<int>(rows.size()) + 40);
                view.setItemDelegate(&own);
                const QImage drawn = view.grab().toImage();
                view.setItemDelegate(&qts);
                EXPECT_EQ(drawn, view.grab().toImage());
            }
        }
    }
    // The selected cell goes to Qt's delegate too.
    view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select);
    view.setItemDelegate(&own);
    const QImage drawn = view.grab().toImage();
    view.setItemDelegate(&qts);
    EXPECT_EQ(drawn, view.grab().toImage());
}

// The order tables as the exchange pages set them up: the arrow and the button drawn by the
// delegates, a persistent button editor on every row after each change of the orders model.
class OrdersTableDelegatesTest : public ItemDelegatesTest {
protected:
    void Show(OrdersTableModel& model)
    {
        view.setModel(&model);
        view.setItemDelegateForColumn(OrdersTableModel::ArrowColumn, &icons);
        view.setItemDelegateForColumn(OrdersTableModel::ButtonColumn, &buttons);
        view.verticalHeader()->hide();
        view.horizontalHeader()->setStretchLastSection(true);
        view.setShowGrid(false);
        // The page's dark ground, which the button cells of odd rows show through.
        view.setStyleSheet("QTableView, QTableView QWidget { background-color: #2e3136; color: #ffffff; border: none; }"
                           "QHeaderView, QHeaderView::section { background-color: #2e3136; color: #b2b2c0; border: none; }");
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &view, [this, &model] {
            for (int row = 0; row < model.rowCount(); ++row) {
                const QModelIndex cell = model.index(row, OrdersTableModel::ButtonColumn);
                if (!view.isPersistentEditorOpen(cell))
                    view.openPersistentEditor(cell);
            }
        });
        view.resize(640, 260);
        view.show();
    }

    void Add(const std::vector<Order>& orders)
    {
        client.OnNewTextMessage(kalvren::orderservice::WriteNotification(
            kalvren::orderservice::method::kUpdate, nlohmann::json { { "new_orders", orders } }));
        kalvren::test::TurnEventLoop();
    }

    QPushButton* RowButton(OrdersTableModel& model, int row)
    {
        return ButtonOf(view.indexWidget(model.index(row, OrdersTableModel::ButtonColumn)));
    }

    kalvren::test::FixedConfigurator configurator { kalvren::config::Config(
        nlohmann::json { { "common", { { "net-type", "testnet" } } } }) };
    QObject signalsParent;
    kalvren::orderservice::OrderServiceClient client { &configurator, &signalsParent };
    kalvren::wallet::OrderBook book { client };
    kalvren::test::ScreenBackground screens;
    const std::string me = client.NetworkIdentity().id;
    const std::string other = "{5d0e8a51-7c3b-4f0e-9a12-3b4c5d6e7f80}";
    kalvren::views::OrdersTableView view;
    IconItemDelegate icons { &view };
    ButtonStyledItemDelegate buttons { &view };
};

TEST_F(OrdersTableDelegatesTest, OwnOrdersCancelAndOthersSwapEachReportingItsRow)
{
    OrdersTableModel model(&book, screens.background, OrdersTableModel::AllOrders, OrdersTableModel::ClientOrder, false);
    kalvren::test::ModelContract contract(&model);
    Show(model);
    QSignalSpy clicked(&buttons, &ButtonStyledItemDelegate::Clicked);
    std::vector<QModelIndex> handled;
    QObject::connect(&buttons, &ButtonStyledItemDelegate::Clicked, &view,
        [&](const QModelIndex& index) { handled.push_back(index); }, Qt::QueuedConnection);
    Add({ MakeOrder("mine", me, "BTC", "0.1", "ETH", "2"), MakeOrder("other", other, "ETH", "1", "BTC", "0.05") });

    ASSERT_EQ(model.rowCount(), 2);
    const char* const expected[] = { "Cancel", "SWAP" };
    for (int row = 0; row < 2; ++row) {
        QPushButton* button = RowButton(model, row);
        const QModelIndex cell = model.index(row, OrdersTableModel::ButtonColumn);
        ASSERT_TRUE(button) << row;
        EXPECT_EQ(button->text(), expected[row]);
        EXPECT_EQ(button->size(), QSize(90, 24));
        EXPECT_EQ(button->styleSheet(), cell.data(Qt::DecorationRole).toString());
        EXPECT_EQ(button->parentWidget()->styleSheet(), cell.data(Qt::BackgroundRole).toString());
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(clicked.size(), row + 1);
        EXPECT_EQ(clicked[row][0].toModelIndex(), cell);
        EXPECT_FALSE(clicked[row][1].toBool());
    }
    EXPECT_NE(RowButton(model, 0)->styleSheet(), RowButton(model, 1)->styleSheet());
    EXPECT_TRUE(handled.empty()) << "the page acts after the click's own handling";
    EXPECT_TRUE(SpinUntil([&] { return handled.size() == 2; }, 5s));

    // A new order is inserted: the rows that stay keep their buttons, and the new row gets one.
    const QPointer<QPushButton> old(RowButton(model, 1));
    Add({ MakeOrder("third", other, "BTC", "0.2", "ETH", "4") });
    ASSERT_FALSE(old.isNull());
    EXPECT_EQ(old, RowButton(model, 1));
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(RowButton(model, 2)->text(), "SWAP");
    EXPECT_TRUE(contract.OnlyEmptyTableDataChanged() || contract.TakeFailures().isEmpty());
}

// Orders from other users may name unknown assets or carry amounts that are none: their rows
// show empty cells, but the arrow and the button are drawn as on every row.
TEST_F(OrdersTableDelegatesTest, ScreenshotOfTheOrdersTableWithOddRows)
{
    OrdersTableModel model(&book, screens.background, OrdersTableModel::OtherUsersOrders, OrdersTableModel::ClientOrder, false);
    Show(model);
    Add({ MakeOrder("plain", other, "BTC", "0.015", "ETH", "0.5"),
        MakeOrder("unknown", other, "DOGE", "1000", "BTC", "0.01"),
        MakeOrder("null", other, "ETH", "null", "USDT", "null"),
        MakeOrder("long", other, "USDT", "123456789012345678901234567890.123456", "ETH", "0.000000000000000001"),
        MakeOrder("usdt", other, "ETH", "2", "USDT", "4100.25") });
    ASSERT_EQ(model.rowCount(), 5);
    view.resize(1180, 260);
    view.resizeColumnsToContents();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    const QImage image = view.grab().toImage();
    for (int row = 0; row < model.rowCount(); ++row) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(RowButton(model, row));
        const QPushButton* button = RowButton(model, row);
        EXPECT_TRUE(view.rect().contains(QRect(button->mapTo(&view, QPoint(0, 0)), button->size()))) << "on screen";
        EXPECT_EQ(RowButton(model, row)->text(), "SWAP");
        // The arrow's middle lies at the middle of its cell.
        const QRect cell = view.visualRect(model.index(row, OrdersTableModel::ArrowColumn))
                               .translated(view.viewport()->pos());
        const QColor background = image.pixelColor(cell.left() + 1, cell.top() + 1);
        int drawn = 0;
        for (int x = cell.center().x() - 14; x <= cell.center().x() + 14; ++x)
            drawn += image.pixelColor(x, cell.center().y()) != background ? 1 : 0;
        EXPECT_GT(drawn, 10);
    }
    EXPECT_TRUE(model.data(model.index(1, 0), Qt::DisplayRole).toString().isEmpty()) << "unknown asset";
    EXPECT_TRUE(model.data(model.index(2, 0), Qt::DisplayRole).toString().isEmpty()) << "\"null\"";
    kalvren::test::ExpectScreenshot(view, "orders", 0.05);
}

} // namespace item_delegates_test
