#include "ui/send/SendDialogFixture.h"

#include "common/Log.h"
#include "support/LogCapture.h"
#include "widgetutils/UnknownValue.h"

#include <QStringList>

namespace send_dialog_outage_peer_test {

using namespace std::chrono_literals;
using kalvren::test::SpinUntil;
using kalvren::widgets::SendCoinsDialog;

// The send dialog of a Bitcoin account whose Electrum server, a closed loopback port, cannot
// be reached.
class SendDialogOutagePeerTest : public kalvren::test::SendDialogFixture {
protected:
    // Every warning and error line of every log so far.
    QStringList LoggedLines() const
    {
        QStringList lines;
        for (int instance = 0; instance < kalvren::log::kInstanceCount; ++instance)
            lines << logs_.Lines(QString::fromLatin1(kalvren::log::FileName(instance)).mid(1));
        return lines;
    }

    kalvren::test::LogCapture logs_ { kalvren::log::warning };
};

// Offline, a filled-in dialog adds nothing to the log beyond the outage's own line: its fee
// refreshes log nothing and show the fee as unknown, and Continue names the server that cannot
// be reached in the user's words, logging no error.
TEST_F(SendDialogOutagePeerTest, AnOpenDialogLogsNothingBeyondTheOutageAndNamesTheServerScreenshot)
{
    CacheBalance("Account::BTC::Balance", "100000000", "0");
    electrum_.Start();
    ASSERT_TRUE(SpinUntil([&] { return !LoggedLines().isEmpty(); }, 20s)) << "the outage was never logged";

    SendCoinsDialog* dialog = OpenWithData(bitcoin_);
    dialog->SetServerName(QStringLiteral("Bitcoin server 127.0.0.1:1"));
    QApplication::clipboard()->setText(QStringLiteral("tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx"));
    auto* address = Field(*dialog, "amount_address_line_edit");
    address->setFocus();
    QTest::keySequence(address, QKeySequence::Paste);
    Retype(Field(*dialog, "amount_coin_line_edit"), QStringLiteral("0.5"));

    // The dialog's own refreshes, each with its fee estimate.
    QSignalSpy fees(dialog, &SendCoinsDialog::TxFeeReceived);
    ASSERT_TRUE(SpinUntil([&] { return fees.size() >= 3; }, 30s)) << fees.size();
    auto* fee = Child<QLabel>(*dialog, "amount_fee_coin_label");
    EXPECT_EQ(fee->text(), QStringLiteral("%1 BTC").arg(kalvren::utils::kUnknown));
    EXPECT_EQ(fee->toolTip(), QStringLiteral("Bitcoin server 127.0.0.1:1 cannot be reached"));

    QSignalSpy summaries(dialog, &SendCoinsDialog::TxFeeSummaryReceived);
    for (int press = 1; press <= 2; ++press) {
        QTest::mouseClick(Child<QPushButton>(*dialog, "amount_continue_push_button"), Qt::LeftButton);
        ASSERT_TRUE(SpinUntil([&] { return summaries.size() == press && !Locked(*dialog); }, 20s));
    }
    EXPECT_EQ(Page(*dialog), Child(*dialog, "amount_page"));
    ASSERT_EQ(Notifications().size(), 2u) << NotificationsText();
    for (const QString& told : Notifications())
        EXPECT_EQ(told, QStringLiteral("Bitcoin server 127.0.0.1:1 cannot be reached; nothing can be sent until it answers"));

    const QStringList lines = LoggedLines();
    EXPECT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    kalvren::test::ExpectScreenshot(*dialog, "offline-fee", 0.1);
}

} // namespace send_dialog_outage_peer_test
