#include "ui/walletscreens/CardFixture.h"

#include "ui/exchange/ServerlessWallet.h"
#include "walletscreens/QuotesViewWIdget.h"
#include "walletscreens/SideBar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace side_bar_test {

using kalvren::test::TurnEventLoop;

// A side bar over a wallet with the standard accounts BTC, ETH and USDT and no servers.
class SideBarTest : public kalvren::test::CardFixture {
public:
    static void SetUpTestSuite()
    {
        CardFixture::SetUpTestSuite();
        serverless = std::make_unique<kalvren::test::ServerlessWallet>("side-bar-test.db");
    }
    static void TearDownTestSuite() { serverless.reset(); }

protected:
    void SetUp() override
    {
        CardFixture::SetUp();
        bar = new SideBar(&serverless->wallet, &quotes_, &informer_, &window_);
        window_.layout()->addWidget(bar);
    }

    // The codes of the cards shown, in row order.
    QStringList Shown() const
    {
        QStringList codes;
        for (const CurWalletWidget* card : bar->GetCards()) {
            if (card->isVisibleTo(bar))
                codes << card->GetCurrencyUnit().code;
        }
        return codes;
    }
    std::vector<CurWalletWidget::Mode> Modes() const
    {
        std::vector<CurWalletWidget::Mode> modes;
        for (const CurWalletWidget* card : bar->GetCards())
            modes.push_back(card->GetMode());
        return modes;
    }
    QStringList CodeLabels() const
    {
        QStringList codes;
        for (const CurWalletWidget* card : bar->GetCards())
            codes << Child<QLabel>(*card, "labelCurrencyCode")->text();
        return codes;
    }
    void Click(const char* button) const { QTest::mouseClick(Child<QPushButton>(*bar, button), Qt::LeftButton); }

    static std::unique_ptr<kalvren::test::ServerlessWallet> serverless;
    SideBar* bar = nullptr;
};

std::unique_ptr<kalvren::test::ServerlessWallet> SideBarTest::serverless;

TEST_F(SideBarTest, OneCardPerAccountInTheWalletsOrder)
{
    ASSERT_EQ(bar->GetCards().size(), 3u);
    EXPECT_EQ(Shown(), (QStringList { "BTC", "ETH", "USDT" }));
    EXPECT_EQ(CodeLabels(), (QStringList { "BTC", "ETH", "USDT" }));
    EXPECT_EQ(Modes(), std::vector<CurWalletWidget::Mode>(3, CurWalletWidget::WalletMode));
    EXPECT_EQ(Child<QLabel>(*bar, "kalvren_version_label")->text(), "v1.1.0-beta");
    EXPECT_EQ(Child<QLineEdit>(*bar, "lineEditSearch")->placeholderText(), "Search ...");
    EXPECT_TRUE(Child(*bar, "buttonWallet")->styleSheet().contains("#efad0d"));
    EXPECT_TRUE(Child(*bar, "btnQuotes")->styleSheet().contains("#b2b2c0"));
    for (const CurWalletWidget* card : bar->GetCards())
        EXPECT_EQ(card->parentWidget(), Child(*bar, "scrollContent"));
}

// The search looks for the trimmed text in each currency's name, asset name and code,
// ignoring case, while the user types.
TEST_F(SideBarTest, SearchTable)
{
    const struct {
        const char* text;
        QStringList shown;
    } cases[] = {
        { "btc", { "BTC" } },
        { " BTC ", { "BTC" } },
        { "Bit", { "BTC" } },
        { "bitcoin", { "BTC" } },
        { "eth", { "ETH", "USDT" } },
        { "ETHEREUM", { "ETH" } },
        { "t", { "BTC", "ETH", "USDT" } },
        { "tether usd", { "USDT" } },
        { "usdt", { "USDT" } },
        { "xyz", {} },
        { "bitcoins", {} },
        { "   ", { "BTC", "ETH", "USDT" } },
        { "", { "BTC", "ETH", "USDT" } },
    };
    auto* search = Child<QLineEdit>(*bar, "lineEditSearch");
    for (const auto& c : cases) {
        search->setFocus();
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Backspace);
        QTest::keyClicks(search, c.text);
        EXPECT_EQ(Shown(), c.shown) << '"' << c.text << '"';
    }
}

// The mode buttons switch every card, hidden ones too, and each click builds the cards' lower
// areas anew; the search changes only what is shown.
TEST_F(SideBarTest, ModeButtonsSwitchEveryCard)
{
    QTest::keyClicks(Child<QLineEdit>(*bar, "lineEditSearch"), "eth");
    Click("btnQuotes");
    EXPECT_EQ(Modes(), std::vector<CurWalletWidget::Mode>(3, CurWalletWidget::QuotesExpandedMode));
    EXPECT_EQ(CodeLabels(), (QStringList { "$", "$", "$" }));
    EXPECT_TRUE(Child(*bar, "btnQuotes")->styleSheet().contains("#efad0d"));
    EXPECT_TRUE(Child(*bar, "btnQuotes")->styleSheet().contains("underline"));
    EXPECT_TRUE(Child(*bar, "buttonWallet")->styleSheet().contains("#b2b2c0"));
    EXPECT_EQ(Shown(), (QStringList { "ETH", "USDT" }));
    QPointer<QWidget> chart = bar->GetCards().front()->findChild<QuotesViewWIdget*>();
    ASSERT_TRUE(chart);

    Click("btnQuotes");
    EXPECT_TRUE(chart.isNull());
    EXPECT_TRUE(bar->GetCards().front()->findChild<QuotesViewWIdget*>());

    Child<QLineEdit>(*bar, "lineEditSearch")->clear();
    EXPECT_EQ(Shown(), (QStringList { "BTC", "ETH", "USDT" }));
    EXPECT_EQ(Modes(), std::vector<CurWalletWidget::Mode>(3, CurWalletWidget::QuotesExpandedMode));

    Click("buttonWallet");
    EXPECT_EQ(Modes(), std::vector<CurWalletWidget::Mode>(3, CurWalletWidget::WalletMode));
    EXPECT_EQ(CodeLabels(), (QStringList { "BTC", "ETH", "USDT" }));
    EXPECT_TRUE(Child(*bar, "buttonWallet")->styleSheet().contains("#efad0d"));
    EXPECT_TRUE(Child(*bar, "btnQuotes")->styleSheet().contains("#b2b2c0"));
    EXPECT_EQ(bar->findChildren<QuotesViewWIdget*>().size(), 0);
}

} // namespace side_bar_test

namespace side_bar_test {

// At the side bar's own width, a card's name, balance and code stand side by side within the
// card, the largest balances included: the balance and code show whole, and a name without the
// room is cut short with its whole text in the tool tip.
TEST_F(SideBarTest, NamesAndBalancesNeverOverlapTheLargestBalancesIncluded)
{
    window_.layout()->setContentsMargins(0, 0, 0, 0);
    window_.resize(bar->minimumWidth(), 900);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    for (const int integralDigits : { 1, 4, 9, 12 }) {
        SCOPED_TRACE(std::to_string(integralDigits) + " integral digits");
        for (CurWalletWidget* card : bar->GetCards()) {
            const auto& unit = card->GetCurrencyUnit();
            // All nines: every place of the balance shown in use.
            card->OnBalanceUpdated({ 0, int256_t(QString(integralDigits + unit.decimals, '9').toStdString()) });
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (const CurWalletWidget* card : bar->GetCards()) {
            const std::string code = card->GetCurrencyUnit().code.toStdString();
            QRect previous;
            for (const char* name : { "labelName", "labelBalance", "labelCurrencyCode" }) {
                const auto* label = Child<QLabel>(*card, name);
                const QRect shown(label->mapTo(card, QPoint(0, 0)), label->size());
                EXPECT_TRUE(card->rect().contains(shown)) << code << " " << name;
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
                    << code << " " << name << " \"" << label->text().toStdString() << "\"";
                EXPECT_FALSE(shown.intersects(previous)) << code << " " << name;
                previous = shown;
            }
            EXPECT_EQ(Child<QLabel>(*card, "labelBalance")->text().size(), integralDigits + 1 + std::min(6, card->GetCurrencyUnit().decimals))
                << code;
            EXPECT_EQ(Child<QLabel>(*card, "labelName")->toolTip(), card->GetCurrencyUnit().name) << code;
            // A balance that leaves the room shows the name whole.
            if (integralDigits == 1) {
                EXPECT_EQ(Child<QLabel>(*card, "labelName")->text(), card->GetCurrencyUnit().name) << code;
            }
        }
        kalvren::test::ExpectScreenshot(window_, QString("digits-%1").arg(integralDigits), 0.03);
    }
}

} // namespace side_bar_test
