/*
 * Checks a widget that offers the currencies of a wallet's accounts in a combo box, with a caption
 * for its side of the exchange and an icon for the chosen currency. The suite makes one wallet up
 * front, and the tests build their own widgets over it, so a row chosen in one test does not reach
 * the next. The tests move the selection through the widget's index calls and read the outcome
 * both from its getters and from child widgets found by object name. Expected units come from the
 * wallet's accounts or a small table, in account order: row 0 is Bitcoin, row 1 Ether, row 2 the
 * token.
 */
#include "exchange/CurChangeWidget.h"

#include "accounts/Account.h"
#include "currency/CurrencyIdentifiers.h"
#include "keys/KeyGenerator.h"
#include "support/Screenshot.h"
#include "ui/exchange/ServerlessWallet.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QFontMetrics>
#include <QTest>

#include <memory>

namespace cur_change_widget_test {

using Side = CurChangeWidgetType;

using kalvren::core::api::CurrencyUnit;

// One wallet with the standard accounts BTC, ETH and USDT for every test of the suite.
class CurChangeWidgetTest : public kalvren::test::ScreenTest {
public:
    // The key generator gets its entropy before the wallet is built, and the entropy is a fixed
    // byte pattern, so it does not differ between runs. The check for three accounts guards the
    // row numbers 0 to 2 that the tests use as indexes into GetAccounts().
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x3c)));
        serverless = std::make_unique<kalvren::test::ServerlessWallet>("cur-change-widget-test.db");
        wallet = &serverless->wallet;
        ASSERT_EQ(wallet->GetAccounts().size(), 3u);
    }
    // The plain pointer points into the object that serverless owns, so it is cleared before that
    // object is destroyed.
    static void TearDownTestSuite()
    {
        wallet = nullptr;
        serverless.reset();
    }

protected:
    // These helpers find the children by object name and type, so renaming typeLabel, curIcon or
    // curChangeComboBox in the widget means changing them here too.
    static QString Caption(const CurChangeWidget& widget)
    {
        return widget.findChild<QLabel*>("typeLabel")->text();
    }
    static QString IconStyle(const CurChangeWidget& widget)
    {
        return widget.findChild<QWidget*>("curIcon")->styleSheet();
    }
    static QComboBox* Combo(const CurChangeWidget& widget)
    {
        return widget.findChild<QComboBox*>("curChangeComboBox");
    }

    static inline std::unique_ptr<kalvren::test::ServerlessWallet> serverless;
    // Not an owner: it is valid from SetUpTestSuite to TearDownTestSuite, as long as serverless
    // holds its object.
    static inline kalvren::Wallet* wallet = nullptr;
};

TEST_F(CurChangeWidgetTest, EachSideStartsOnItsCurrencyWithCaptionAndIcon)
{
    // The last row casts 7, which is neither side, to the enum: the widget must then show an empty
    // caption and start on row 0 like the Have side.
    const struct {
        Side type;
        const char* caption;
        int row;
        const char* code;
    } cases[] = {
        { Side::Have, "Have:", 0, "BTC" },
        { Side::Get, "Get:", 1, "ETH" },
        { static_cast<Side>(7), "", 0, "BTC" },
    };
    for (const auto& c : cases) {
        CurChangeWidget widget(wallet, c.type);
        EXPECT_EQ(Caption(widget), c.caption) << static_cast<int>(c.type);
        EXPECT_EQ(widget.getCurrentIndex(), c.row) << static_cast<int>(c.type);
        const CurrencyUnit unit = widget.getActiveCurrency();
        EXPECT_EQ(unit.code, c.code) << static_cast<int>(c.type);
        EXPECT_EQ(IconStyle(widget), kalvren::core::GetCurrencyIconStyle(unit)) << static_cast<int>(c.type);
        EXPECT_EQ(widget.size(), QSize(150, 65));
        // The names are gathered in row order and compared as a list, so a missing, extra or
        // misplaced currency fails as well as a wrong name.
        QStringList names;
        for (int row = 0; row < Combo(widget)->count(); ++row)
            names << Combo(widget)->itemText(row);
        EXPECT_EQ(names, QStringList({ "Bitcoin", "Ethereum", "Tether USD" }));
    }
}

// The chosen row names the unit and the icon, whether the user or the program chose it.
TEST_F(CurChangeWidgetTest, ChoosingARowFollowsWithUnitAndIcon)
{
    CurChangeWidget widget(wallet, Side::Have);
    // A Have widget starts on row 0, so the order 2, 1, 0 makes each step a real change. Starting
    // with 0 would leave the combo box where it was, and QComboBox emits no change signal for
    // that.
    for (int row : { 2, 1, 0 }) {
        widget.setCurrentIndex(row);
        const CurrencyUnit& expected = wallet->GetAccounts()[row]->GetCurrencyUnit();
        EXPECT_EQ(widget.getActiveCurrency(), expected) << row;
        EXPECT_EQ(IconStyle(widget), kalvren::core::GetCurrencyIconStyle(expected)) << row;
        // Without this check, two empty style sheets would pass the comparison above.
        EXPECT_FALSE(IconStyle(widget).isEmpty());
    }
}

TEST_F(CurChangeWidgetTest, AlternativeCurrencyTogglesTheFirstTwo)
{
    // Row 0 goes to 1, and rows 1 and 2 both go to 0. With nothing chosen, index -1, the result is
    // row 1, the same as from row 0.
    const struct {
        int from;
        int to;
    } cases[] = { { 2, 0 }, { 1, 0 }, { 0, 1 }, { -1, 1 } };
    for (const auto& c : cases) {
        // A fresh widget for each case keeps the starting row independent of where the case before
        // ended.
        CurChangeWidget widget(wallet, Side::Have);
        widget.setCurrentIndex(c.from);
        EXPECT_TRUE(widget.setAlternativeCurrency()) << c.from;
        EXPECT_EQ(widget.getCurrentIndex(), c.to) << c.from;
    }
}

TEST_F(CurChangeWidgetTest, WithoutAccountsNothingIsChosen)
{
    for (const Side type : { Side::Have, Side::Get }) {
        // A null wallet is a permitted argument: the caption still follows the side, but there are
        // no accounts to fill the rows from.
        CurChangeWidget widget(nullptr, type);
        EXPECT_EQ(Caption(widget), type == Side::Have ? "Have:" : "Get:");
        EXPECT_EQ(widget.getCurrentIndex(), -1);
        EXPECT_EQ(widget.getActiveCurrency(), CurrencyUnit());
        // The false result tells the caller that there was no other currency to switch to, and the
        // index must stay at -1, which is QComboBox's value for no selection.
        EXPECT_FALSE(widget.setAlternativeCurrency());
        EXPECT_EQ(widget.getCurrentIndex(), -1);
        EXPECT_TRUE(IconStyle(widget).isEmpty());
    }
}

TEST_F(CurChangeWidgetTest, EveryPopupRowIsThirtyPixelsHigh)
{
    CurChangeWidget widget(wallet, Side::Get);
    widget.show();
    // The popup is opened only after the window is exposed, since row rectangles are meaningful
    // only once the view has been shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    Combo(widget)->showPopup();
    QAbstractItemView* view = Combo(widget)->view();
    ASSERT_TRUE(view->isVisible());
    for (int row = 0; row < Combo(widget)->count(); ++row)
        EXPECT_EQ(view->visualRect(view->model()->index(row, 0)).height(), 30) << row;
    EXPECT_GE(view->width(), 110);
    Combo(widget)->hidePopup();
}

TEST_F(CurChangeWidgetTest, ScreenshotOfBothSides)
{
    // The layout gives its widgets to pair as children, so the widgets made with new are deleted
    // with it at the end of the test.
    QWidget pair;
    pair.setStyleSheet("background-color: #2e3136;");
    auto* layout = new QHBoxLayout(&pair);
    layout->addWidget(new CurChangeWidget(wallet, Side::Have));
    layout->addWidget(new CurChangeWidget(wallet, Side::Get));
    // The longest name.
    auto* token = new CurChangeWidget(wallet, Side::Get);
    token->setCurrentIndex(2);
    layout->addWidget(token);
    pair.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pair));
    kalvren::test::ExpectScreenshot(pair, "have-get-and-token", 0.05);
    // Every name fits beside the drop-down arrow (12 px).
    const QComboBox* combo = Combo(*token);
    // The text width is measured with the combo box's own font. For example, a box 100 px wide
    // leaves 88 px, and a name of 89 px would fail.
    for (int row = 0; row < combo->count(); ++row)
        EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(row)), combo->width() - 12) << row;
}

} // namespace cur_change_widget_test
