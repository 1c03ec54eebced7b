#include "ui/walletscreens/CardFixture.h"

#include "support/ScreenAnswers.h"
#include "wallet/SwapOrders.h"

#include "informer/NotificationWidget.h"

#include "send/SendCoinsDialog.h"
#include "walletscreens/CurControlWidget.h"
#include "walletscreens/CurDepositeWidget.h"
#include "walletscreens/QuotesControlWidget.h"
#include "walletscreens/QuotesViewWIdget.h"
#include "wallet/SwapAbility.h"
#include "widgets/Label.h"

#include <qcustomplot.h>

#include <QEnterEvent>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <map>
#include <vector>

namespace account_card_test {

using namespace std::chrono_literals;
using kalvren::core::api::Account;
using kalvren::core::api::CurrencyUnit;
using kalvren::core::api::NotificationType;
using kalvren::test::SpinUntil;
using kalvren::test::TurnEventLoop;

class AccountCardTest : public kalvren::test::CardFixture {
protected:
    static QLabel* Label(const QWidget& card, const char* name) { return Child<QLabel>(card, name); }
    static QString Balance(const CurWalletWidget& card) { return Label(card, "labelBalance")->text(); }
    static QString Code(const CurWalletWidget& card) { return Label(card, "labelCurrencyCode")->text(); }
};

TEST_F(AccountCardTest, TheCardShowsItsAccount)
{
    const struct {
        Account* account;
        const char* name;
        const char* code;
    } accounts[] = { { &bitcoin_, "Bitcoin", "BTC" }, { &ether_, "Ethereum", "ETH" }, { &tether_, "Tether USD", "USDT" } };
    for (const auto& each : accounts) {
        const CurWalletWidget* card = MakeCard(*each.account);
        EXPECT_EQ(Label(*card, "labelName")->text(), each.name);
        EXPECT_EQ(Code(*card), each.code);
        EXPECT_EQ(Child(*card, "currencyIcon")->property("svg-image").toString(),
            QString(":/res/svg/currencies/%1.svg").arg(each.code));
        const QString address = QString::fromStdString(each.account->GetAddress());
        ASSERT_EQ(address.size(), 42);
        EXPECT_EQ(Label(*card, "labelDepositAddr")->text(), address.left(16) + "..." + address.right(15));
        EXPECT_EQ(Label(*card, "labelDepositAddr")->toolTip(), address);
        EXPECT_EQ(Balance(*card), "...");
        EXPECT_TRUE(Label(*card, "labelBalance")->toolTip().isEmpty());
        EXPECT_EQ(card->GetMode(), CurWalletWidget::WalletMode);
    }
}

// The balance cut down to up to 6 places, trailing zeros cut; the tool tip with all the unit's places.
// A Bitcoin balance is the confirmed balance and the unconfirmed change together; an Ether or
// token balance is the node's pending balance alone.
TEST_F(AccountCardTest, BalanceLabels)
{
    const uint256_t maxUnsigned = ~uint256_t(0);
    const int256_t maxSigned = (int256_t(1) << 255) - 1;
    const struct {
        const char* what;
        Account* account;
        uint256_t confirmed;
        int256_t unconfirmed;
        const char* text;
        const char* toolTip;
    } cases[] = {
        { "nothing", &bitcoin_, 0, 0, "0", "0.00000000" },
        { "one satoshi", &bitcoin_, 1, 0, "0", "0.00000001" },
        { "dust", &bitcoin_, 546, 0, "0.000005", "0.00000546" },
        { "all 8 places", &bitcoin_, 12345678901, 0, "123.456789", "123.45678901" },
        { "whole coins", &bitcoin_, 200000000, 0, "2", "2.00000000" },
        { "unconfirmed spend", &bitcoin_, 100000, -40000, "0.0006", "0.00060000" },
        { "unconfirmed receipt", &bitcoin_, 100000000, 50000000, "1.5", "1.50000000" },
        { "only unconfirmed", &bitcoin_, 0, 25000000, "0.25", "0.25000000" },
        { "huge", &bitcoin_, maxUnsigned, 0, "1157920892373161954235709850086879078532699846656405640394575840079131.296399",
            "1157920892373161954235709850086879078532699846656405640394575840079131.29639935" },
        { "huge and a receipt", &bitcoin_, maxUnsigned, 1,
            "1157920892373161954235709850086879078532699846656405640394575840079131.296399",
            "1157920892373161954235709850086879078532699846656405640394575840079131.29639936" },
        { "one wei", &ether_, 0, 1, "0", "0.000000000000000001" },
        { "all 18 places", &ether_, 0, int256_t("1234567890123456789"), "1.234567", "1.234567890123456789" },
        { "cut, never rounded up", &ether_, 0, int256_t("8748755698000000000"), "8.748755", "8.748755698000000000" },
        { "cut below the next whole coin", &bitcoin_, 99999999, 0, "0.999999", "0.99999999" },
        { "confirmed is not read", &ether_, uint256_t("7000000000000000000"), int256_t("1500000000000000000"), "1.5",
            "1.500000000000000000" },
        { "huge", &ether_, 0, maxSigned, "57896044618658097711785492504343953926634992332820282019728.792003",
            "57896044618658097711785492504343953926634992332820282019728.792003956564819967" },
        { "token", &tether_, 0, 20000000, "20", "20.000000" },
        { "one token unit", &tether_, 0, 1, "0.000001", "0.000001" },
        { "token nothing", &tether_, 0, 0, "0", "0.000000" },
    };
    std::map<const Account*, CurWalletWidget*> cards;
    for (Account* account : { static_cast<Account*>(&bitcoin_), static_cast<Account*>(&ether_), static_cast<Account*>(&tether_) })
        cards[account] = MakeCard(*account);
    for (const auto& c : cases) {
        AnnounceBalance(*c.account, c.confirmed, c.unconfirmed);
        const CurWalletWidget& card = *cards.at(c.account);
        EXPECT_EQ(Balance(card), c.text) << c.what;
        EXPECT_EQ(Label(card, "labelBalance")->toolTip(), c.toolTip) << c.what;
    }
}

// The swap-ability check names the balance short of what a swap needs as the card shows it, with
// the card's places and code; what the swap needs stays whole. Both the maker's and the taker's
// checks post through it.
TEST_F(AccountCardTest, TheShortfallNoticeNamesTheBalanceAsTheCardShowsItScreenshot)
{
    using kalvren::wallet::AccountFunds;
    using kalvren::wallet::Role;
    // On the main window's background, the card at the top as in the side bar, the toasts below.
    window_.setObjectName("centralWidget");
    window_.setStyleSheet("QWidget#centralWidget { background-color: #2e3136; }");
    window_.resize(600, 600);
    CurWalletWidget* card = MakeCard(ether_);
    static_cast<QVBoxLayout*>(window_.layout())->addStretch();
    const kalvren::core::api::Balance announced { 0, int256_t("1234567890123456789") };
    AnnounceBalance(ether_, announced.confirmed, announced.unconfirmed);
    ASSERT_EQ(Balance(*card), "1.234567");

    const kalvren::wallet::SwapAbilityCheck check(
        { bitcoin_.GetCurrencyUnit(), ether_.GetCurrencyUnit(), tether_.GetCurrencyUnit() },
        [&](Role, const kalvren::orderservice::order::Order&,
            const CurrencyUnit& unit) -> std::optional<AccountFunds> {
            AccountFunds funds;
            if (unit.code == "ETH") {
                funds.balance = announced;
                funds.fees.SetFundFee(uint256_t("21000000000000"));
            }
            return funds;
        },
        [&](NotificationType type, const QString& text) { emit informer_.newMessage(Notification(type, text)); });
    EXPECT_FALSE(check.Run(Role::Maker, kalvren::test::MakeSwapOrder("BTC", "0.5", "ETH", "2")));
    ASSERT_TRUE(SpinUntil([&] { return informer_.GetToasts().size() == 2; }, 5s));

    const QString shown = Child<QLabel>(*informer_.GetToasts().front(), "labelMessage")->text().replace('\n', ' ');
    EXPECT_TRUE(shown.contains(QStringLiteral("available - %1 %2,").arg(Balance(*card), Code(*card))))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("required - 2.000021 ETH"))) << shown.toStdString();
    for (const NotificationWidget* toast : informer_.GetToasts())
        EXPECT_TRUE(kalvren::test::CutOffParts(*toast).isEmpty()) << kalvren::test::CutOffParts(*toast).toStdString();
    kalvren::test::ExpectScreenshot(window_, "shortfall-notice", 0.05);
}

// A balance kept from an earlier run shows, marked as the last known one, until the account
// announces its own; the tool tip says where it comes from and what the server does. A kept
// balance that comes after the account's own changes nothing.
TEST_F(AccountCardTest, AKeptBalanceIsMarkedUntilTheAccountAnnouncesOne)
{
    CurWalletWidget* card = MakeCard(bitcoin_);
    card->SetServerName("Bitcoin server 127.0.0.1:50001");
    const auto mark = [&] { return Label(*card, "labelLastKnown")->isVisibleTo(card); };
    const auto toolTip = [&] { return Label(*card, "labelBalance")->toolTip(); };
    card->ShowKeptBalance(float100_t("150000000"));
    const struct {
        const char* what;
        std::function<void()> step;
        const char* text;
        bool marked;
        const char* toolTip;
    } steps[] = {
        { "kept", [] {}, "1.5", true,
            "Last known balance: 1.50000000 BTC, kept from an earlier run. Bitcoin server 127.0.0.1:50001 has not "
            "answered yet" },
        { "kept, the server out of reach", [&] { card->ShowServerUnreachable(true); }, "1.5", true,
            "Last known balance: 1.50000000 BTC, kept from an earlier run. Bitcoin server 127.0.0.1:50001 cannot be "
            "reached" },
        { "the account's own", [&] { AnnounceBalance(bitcoin_, 120000000, 0); }, "1.2", true,
            "Last known balance: 1.20000000 BTC. Bitcoin server 127.0.0.1:50001 cannot be reached" },
        { "reached again", [&] { card->ShowServerUnreachable(false); }, "1.2", false, "1.20000000" },
        { "a kept one after it", [&] { card->ShowKeptBalance(float100_t("150000000")); }, "1.2", false, "1.20000000" },
    };
    for (const auto& step : steps) {
        step.step();
        EXPECT_EQ(Balance(*card), step.text) << step.what;
        EXPECT_EQ(mark(), step.marked) << step.what;
        EXPECT_EQ(toolTip(), step.toolTip) << step.what;
    }
}

// In a quote mode the balance label shows the last of the day's prices in cents, as every
// dollar amount of the wallet shows, and the code label "$". Answers that are not valid or not the account's leave it.
TEST_F(AccountCardTest, PriceLabels)
{
    CurWalletWidget* card = MakeCard(bitcoin_);
    AnnounceBalance(bitcoin_, 100000000, 0);
    card->SwitchMode(CurWalletWidget::QuotesCollapsedMode);
    // No answer yet: the price is unknown, not 0.
    EXPECT_EQ(Balance(*card), "-");
    EXPECT_FALSE(Label(*card, "labelBalance")->toolTip().isEmpty());
    EXPECT_EQ(Code(*card), "$");

    MarketInfo lastPriceFieldDiffers = Market({ 1, 7 });
    lastPriceFieldDiffers.last_price = 5;
    const struct {
        const char* what;
        MarketInfo info;
        const char* code;
        const char* text;
    } cases[] = {
        { "half", Market({ 100, 1234.5 }), "BTC", "1234.50" },
        { "whole", Market({ 42 }), "BTC", "42.00" },
        { "cents", Market({ 65432.109 }), "BTC", "65432.11" },
        { "a tenth", Market({ 0.1 }), "BTC", "0.10" },
        { "under a cent", Market({ 0.004 }), "BTC", "0.00" },
        { "the series' last, not the last-price field", lastPriceFieldDiffers, "BTC", "7.00" },
        { "market cap -1", Market({ 9 }, -1), "BTC", "7.00" },
        { "volume -1", Market({ 9 }, 5, -1), "BTC", "7.00" },
        { "no prices", Market({}), "BTC", "7.00" },
        { "another currency", Market({ 9 }), "ETH", "7.00" },
        { "a huge price", Market({ 1e15 }), "BTC", "1000000000000000.00" },
    };
    for (const auto& c : cases) {
        Announce(c.info, Unit(c.code));
        EXPECT_EQ(Balance(*card), c.text) << c.what;
        EXPECT_EQ(Label(*card, "labelBalance")->toolTip(), c.text) << c.what;
    }
    // The same with the chart below.
    card->SwitchMode(CurWalletWidget::QuotesExpandedMode);
    EXPECT_EQ(Balance(*card), "1000000000000000.00");
    Announce(Market({ 3, 2.5 }), Unit("BTC"));
    EXPECT_EQ(Balance(*card), "2.50");
    card->SwitchMode(CurWalletWidget::WalletMode);
    EXPECT_EQ(Balance(*card), "1");
    EXPECT_EQ(Label(*card, "labelBalance")->toolTip(), "1.00000000");
}

TEST_F(AccountCardTest, ModesReplaceTheLowerArea)
{
    CurWalletWidget* card = MakeCard(tether_);
    QSignalSpy resizes(card, &CurWalletWidget::NeedResize);
    QPointer<QWidget> lower = LowerArea(*card);
    EXPECT_TRUE(qobject_cast<CurControlWidget*>(lower));
    AnnounceBalance(tether_, 0, 2500000);
    EXPECT_EQ(Balance(*card), "2.5");

    card->SwitchMode(CurWalletWidget::QuotesCollapsedMode);
    EXPECT_TRUE(lower.isNull());
    lower = LowerArea(*card);
    ASSERT_TRUE(qobject_cast<QuotesControlWidget*>(lower));
    EXPECT_EQ(Code(*card), "$");
    Announce(Market({ 1.0004, 0.9998 }), Unit("USDT"));
    EXPECT_EQ(Balance(*card), "1.00");

    // The quote cards' buttons swap them.
    QTest::mouseClick(Child<QPushButton>(*lower, "button"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return card->GetMode() == CurWalletWidget::QuotesExpandedMode; }, 5s));
    EXPECT_TRUE(lower.isNull());
    lower = LowerArea(*card);
    auto* view = qobject_cast<QuotesViewWIdget*>(lower);
    ASSERT_TRUE(view);
    EXPECT_EQ(Child<QLabel>(*view, "labelCurCode")->text(), "[USDT]");
    EXPECT_EQ(Code(*card), "$");
    EXPECT_EQ(Balance(*card), "1.00");
    Announce(Market({ 1.0004, 1.0301 }), Unit("USDT"));
    EXPECT_EQ(view->GetChart()->graph(0)->dataCount(), 2);
    EXPECT_EQ(Balance(*card), "1.03");
    QTest::mouseClick(Child<QPushButton>(*lower, "button"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return card->GetMode() == CurWalletWidget::QuotesCollapsedMode; }, 5s));
    EXPECT_TRUE(qobject_cast<QuotesControlWidget*>(LowerArea(*card)));

    card->SwitchMode(CurWalletWidget::WalletMode);
    EXPECT_TRUE(qobject_cast<CurControlWidget*>(LowerArea(*card)));
    EXPECT_EQ(Code(*card), "USDT");
    EXPECT_EQ(Balance(*card), "2.5");

    // Switching to the mode the card is in builds its lower area anew.
    lower = LowerArea(*card);
    card->SwitchMode(CurWalletWidget::WalletMode);
    EXPECT_TRUE(lower.isNull());
    EXPECT_TRUE(qobject_cast<CurControlWidget*>(LowerArea(*card)));
    EXPECT_EQ(resizes.size(), 5);

    // Without a balance the label says so again after a quote mode.
    CurWalletWidget* unknown = MakeCard(ether_);
    unknown->SwitchMode(CurWalletWidget::QuotesExpandedMode);
    EXPECT_EQ(Balance(*unknown), "-");
    unknown->SwitchMode(CurWalletWidget::WalletMode);
    EXPECT_EQ(Balance(*unknown), "...");
    EXPECT_TRUE(Label(*unknown, "labelBalance")->toolTip().isEmpty());
}

// However often a card goes through the quote modes, it hears each answer once: one receiver
// for the card, and one for the chart while it is shown. The card keeps following the quotes
// outside the quote modes.
TEST_F(AccountCardTest, QuotesConnectionsAreUnique)
{
    CurWalletWidget* card = MakeCard(ether_);
    EXPECT_EQ(QuotesReceivers(quotes_), 0);
    for (int round = 0; round < 5; ++round) {
        card->SwitchMode(CurWalletWidget::QuotesCollapsedMode);
        EXPECT_EQ(QuotesReceivers(quotes_), 1);
        card->SwitchMode(CurWalletWidget::QuotesExpandedMode);
        EXPECT_EQ(QuotesReceivers(quotes_), 2);
        QTest::mouseClick(Child<QPushButton>(*LowerArea(*card), "button"), Qt::LeftButton);
        ASSERT_TRUE(SpinUntil([&] { return card->GetMode() == CurWalletWidget::QuotesCollapsedMode; }, 5s));
        EXPECT_EQ(QuotesReceivers(quotes_), 1);
        card->SwitchMode(CurWalletWidget::WalletMode);
        EXPECT_EQ(QuotesReceivers(quotes_), 1);
    }
    Announce(Market({ 2000, 2100.25 }), Unit("ETH"));
    card->SwitchMode(CurWalletWidget::QuotesCollapsedMode);
    EXPECT_EQ(Balance(*card), "2100.25");
}

// The refresh button turns for two seconds through frames 2 to 12 (frame 1 never shows), then
// stands still; a second click meanwhile keeps the one animation but asks for the balance again.
TEST_F(AccountCardTest, RefreshAnimationFrames)
{
    CurWalletWidget* card = MakeCard(bitcoin_);
    auto* control = qobject_cast<CurControlWidget*>(LowerArea(*card));
    ASSERT_TRUE(control);
    auto* button = Child<QPushButton>(*control, "updateBalanceButton");
    const auto picture = [](const QIcon& icon) { return icon.pixmap(QSize(20, 20)).toImage(); };
    std::vector<QImage> frames { picture(QIcon(CurControlWidget::RefreshStill())) };
    for (int frame = 1; frame <= 12; ++frame)
        frames.push_back(picture(QIcon(CurControlWidget::RefreshFrame(frame))));
    // The frame shown, 1 to 12 (frame 12, a full turn, looks like the still icon), or 0.
    const auto shown = [&] {
        const QImage now = picture(button->icon());
        for (int frame = 1; frame <= 12; ++frame) {
            if (now == frames[frame])
                return frame;
        }
        return 0;
    };
    EXPECT_EQ(picture(button->icon()), frames[0]);

    auto* stop = control->findChild<QTimer*>("stopTimer");
    auto* next = control->findChild<QTimer*>("frameTimer");
    ASSERT_TRUE(stop && next);
    std::vector<int> seen;
    QObject::connect(next, &QTimer::timeout, control, [&] { seen.push_back(shown()); });
    QSignalSpy asked(control, &CurControlWidget::UpdateBalanceButtonClicked);
    pool_.pause();
    const auto queued = pool_.get_tasks_total();

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(shown(), 2);
    EXPECT_TRUE(stop->isActive());
    EXPECT_EQ(next->interval(), CurControlWidget::kFrameMs);
    ASSERT_TRUE(SpinUntil([&] { return stop->remainingTime() < CurControlWidget::kAnimationMs - 300; }, 5s));
    const int left = stop->remainingTime();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_LE(stop->remainingTime(), left) << "the second click started the animation again";
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(pool_.get_tasks_total(), queued + 2) << "each click asks the account for its balance";
    pool_.unpause();

    ASSERT_TRUE(SpinUntil([&] { return !stop->isActive(); }, 5s));
    EXPECT_FALSE(next->isActive());
    EXPECT_EQ(picture(button->icon()), frames[0]);
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen.front(), 3);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], seen[i - 1] == 12 ? 2 : seen[i - 1] + 1) << "frame " << i;
}

// Each button carries its own pointing-hand cursor: passing over it leaves no application-wide
// cursor behind, which would hide the text and resize cursors everywhere else.
TEST_F(AccountCardTest, CursorsAreSetPerWidget)
{
    CurWalletWidget* card = MakeCard(ether_);
    QWidget* control = LowerArea(*card);
    for (const char* name : { "qrcodeButton", "updateBalanceButton", "sendButton", "sendArrow" }) {
        auto* button = Child<QPushButton>(*control, name);
        EXPECT_TRUE(button->testAttribute(Qt::WA_SetCursor)) << name;
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor) << name;
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(button, &enter);
        EXPECT_EQ(kalvren::test::OverrideCursorShape(), std::nullopt) << name;
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        EXPECT_EQ(kalvren::test::OverrideCursorShape(), std::nullopt) << name;
    }
}

// The QR button locks the window, shows the deposit dialog for the account's address and
// unlocks once it is closed; the control row stays.
TEST_F(AccountCardTest, TheQrButtonOpensTheDepositDialog)
{
    window_.setWindowTitle("Travoske • Ridad • Wallet 1");
    CurWalletWidget* card = MakeCard(bitcoin_);
    AnnounceBalance(bitcoin_, 50000000, 0);
    QPointer<QWidget> control = LowerArea(*card);
    kalvren::test::WhenShown deposit([&]() -> QWidget* { return card->findChild<CurDepositeWidget*>(); },
        [&](QWidget& dialog) {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_TRUE(dialog.isModal());
            EXPECT_EQ(dynamic_cast<kalvren::widgets::Label*>(Label(dialog, "labelAddress"))->GetText(),
                QString::fromStdString(bitcoin_.GetAddress()));
            EXPECT_EQ(Label(dialog, "labelCurrencyUnitInfo")->text(), "Your BTC public address:");
            // Titled by what it is and by the wallet's window.
            EXPECT_EQ(dialog.windowTitle(), "Deposit Bitcoin - Travoske • Ridad • Wallet 1");
            EXPECT_TRUE(informer_.IsLocked());
            EXPECT_EQ(LockText(), "...");
            QTest::mouseClick(Child<QPushButton>(dialog, "btnClose"), Qt::LeftButton);
        });
    QTest::mouseClick(Child<QPushButton>(*control, "qrcodeButton"), Qt::LeftButton);
    EXPECT_TRUE(deposit.Answered());
    EXPECT_FALSE(informer_.IsLocked());
    EXPECT_EQ(card->findChild<CurDepositeWidget*>(), nullptr);
    EXPECT_EQ(card->GetMode(), CurWalletWidget::DepositMode);
    EXPECT_FALSE(control.isNull());
    EXPECT_EQ(LowerArea(*card), control.data());
    EXPECT_EQ(Balance(*card), "0.5");
}

// "Send" and its arrow lock the window and run the send dialog for the account; once closed the
// dialog belongs to no one and deletes itself when its requests are done.
TEST_F(AccountCardTest, TheSendButtonsOpenTheSendDialog)
{
    window_.setWindowTitle("Travoske • Ridad • Wallet 2");
    CurWalletWidget* card = MakeCard(ether_);
    for (const char* name : { "sendButton", "sendArrow" }) {
        QPointer<kalvren::widgets::SendCoinsDialog> dialog;
        kalvren::test::WhenShown send(
            [&]() -> QWidget* { return card->findChild<kalvren::widgets::SendCoinsDialog*>(); },
            [&](QWidget& shown) {
                dialog = qobject_cast<kalvren::widgets::SendCoinsDialog*>(&shown);
                EXPECT_TRUE(shown.isVisible());
                EXPECT_TRUE(shown.isModal());
                EXPECT_EQ(Child<QLabel>(shown, "coin_name_label")->text(), "SEND ETHEREUM");
                EXPECT_EQ(shown.windowTitle(), "Send Ethereum - Travoske • Ridad • Wallet 2");
                EXPECT_TRUE(informer_.IsLocked());
                EXPECT_EQ(LockText(), "Send coins...");
                QTest::mouseClick(Child<QPushButton>(shown, "close_push_button"), Qt::LeftButton);
            });
        QTest::mouseClick(Child<QPushButton>(*LowerArea(*card), name), Qt::LeftButton);
        EXPECT_TRUE(send.Answered()) << name;
        EXPECT_FALSE(informer_.IsLocked()) << name;
        EXPECT_EQ(card->findChild<kalvren::widgets::SendCoinsDialog*>(), nullptr) << name;
        EXPECT_TRUE(SpinUntil([&] { return dialog.isNull(); }, 20s)) << name << ": the closed dialog stays";
    }
}

} // namespace account_card_test
