#include "support/EventLoop.h"
#include "support/Screenshot.h"
#include "support/QrReader.h"
#include "widgetutils/WidgetUtils.h"
#include "walletscreens/CurDepositeWidget.h"
#include "widgets/Label.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace deposit_dialog_test {

using namespace std::chrono_literals;
using kalvren::core::api::CurrencyUnit;
using kalvren::test::SpinUntil;

CurrencyUnit Unit(const char* code)
{
    CurrencyUnit unit;
    unit.code = code;
    return unit;
}

class DepositDialogTest : public kalvren::test::ScreenTest {
protected:
    static QPushButton* CopyButton(const CurDepositeWidget& dialog)
    {
        return dialog.findChild<QPushButton*>("btnCopy");
    }
};

const struct {
    const char* code;
    const char* address;
} kAccounts[] = {
    {"BTC", "bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080"},
    {"ETH", "0x52908400098527886E0F7030069857D2E4169EE7"},
    {"USDT", "0xde709f2102306220921060314715629080e2fb77"},
};

// What a user sees: the caption, the whole address, and a symbol that reads back as it.
TEST_F(DepositDialogTest, ScreenshotsShowTheAddressAsTextAndSymbol)
{
    for (const auto& account : kAccounts) {
        CurDepositeWidget dialog(account.address, Unit(account.code), nullptr);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(dialog.findChild<QLabel*>("labelCurrencyUnitInfo")->text(),
                  QString("Your %1 public address:").arg(account.code));
        const auto* address = dynamic_cast<kalvren::widgets::Label*>(dialog.findChild<QLabel*>("labelAddress"));
        ASSERT_TRUE(address);
        EXPECT_EQ(address->GetText(), account.address);
        EXPECT_EQ(address->toolTip(), account.address);
        EXPECT_GE(address->height(), address->heightForWidth(address->width())) << "the address is not cut off";

        EXPECT_EQ(kalvren::test::ReadQrCode(dialog.grab().toImage()), account.address) << account.code;
        kalvren::test::ExpectScreenshot(dialog, account.code, 0.2);
    }
}

TEST_F(DepositDialogTest, AddressWithoutSymbolLeavesTheImageEmpty)
{
    for (const char* address : {"", "bc1q\xc3\xa9\xe3\x81\x81"}) {
        CurDepositeWidget dialog(QString::fromUtf8(address), Unit("BTC"), nullptr);
        dialog.show();
        const QLabel* qr = dialog.findChild<QLabel*>("qr");
        EXPECT_TRUE(qr->pixmap(Qt::ReturnByValue).isNull()) << address;
        EXPECT_TRUE(qr->text().isEmpty());
    }
}

TEST_F(DepositDialogTest, CopyPutsTheAddressOnTheClipboardForTwoSeconds)
{
    const QString address = kAccounts[0].address;
    CurDepositeWidget dialog(address, Unit("BTC"), nullptr);
    dialog.show();
    QApplication::clipboard()->setText("something else");
    QPushButton* copy = CopyButton(dialog);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), address);
    EXPECT_EQ(copy->text(), "COPIED!");

    // A second copy restarts the two seconds.
    auto* timer = dialog.findChild<QTimer*>();
    ASSERT_TRUE(timer);
    ASSERT_TRUE(SpinUntil([&] { return timer->remainingTime() < 1800; }, 5s));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_GT(timer->remainingTime(), 1800);
    EXPECT_EQ(copy->text(), "COPIED!");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(SpinUntil([&] { return copy->text() == "COPY"; }, 5s));
    EXPECT_GE(clock.elapsed(), 1700);
    EXPECT_FALSE(timer->isActive());
}

// Without a clipboard nothing is copied, and the dialog must not say it was.
TEST_F(DepositDialogTest, NoClipboardMeansNoCopy)
{
    EXPECT_FALSE(kalvren::utils::CopyToClipboard(nullptr, "address"));
    EXPECT_TRUE(kalvren::utils::CopyToClipboard(QApplication::clipboard(), "address"));
    EXPECT_EQ(QApplication::clipboard()->text(), "address");
}

TEST_F(DepositDialogTest, CloseButtonAndEscapeAcceptTheDialog)
{
    const std::function<void(CurDepositeWidget&)> closers[] = {
        [](CurDepositeWidget& dialog) { QTest::mouseClick(dialog.findChild<QPushButton*>("btnClose"), Qt::LeftButton); },
        [](CurDepositeWidget& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); },
    };
    for (const auto& close : closers) {
        CurDepositeWidget dialog(kAccounts[0].address, Unit("BTC"), nullptr);
        QSignalSpy closed(&dialog, &CurDepositeWidget::Closed);
        QTimer::singleShot(0, &dialog, [&] {
            if (SpinUntil([&] { return dialog.isVisible(); }, 5s))
                close(dialog);
        });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(closed.size(), 1);
    }
}

} // namespace deposit_dialog_test
