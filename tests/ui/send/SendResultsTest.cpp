/*
 * Drives the send dialog with hand-made result records and checks what the user then sees: fee
 * line, summary page, done page, notifications, and the separate confirmation dialog. Most tests
 * take the same path: open a dialog for an account, announce prices or cache balances, emit a
 * record through one of the dialog's signals, then spin the event loop until the expected page or
 * text appears. Labels are read after that wait, since the page change need not have happened when
 * emit returns. Accounts, notifications and screen helpers come from the shared fixture, and no
 * test here waits for a real fee estimate or transfer.
 */
#include "ui/send/SendDialogFixture.h"

#include "send/SendConfirmationDialog.h"

#include <QTimer>

#include <future>

namespace send_results_test {

using namespace std::chrono_literals;
using kalvren::core::api::NotificationType;
using kalvren::test::SpinUntil;
using kalvren::test::TurnEventLoop;
using kalvren::test::BusyDialog;
using kalvren::widgets::SendCoinsDialog;
using kalvren::widgets::SendConfirmationDialog;

// What the dialog does with the records its tasks report: the summary, the fee, the done page.
// The records are handed in through the dialog's own signals, as its tasks deliver them.
class SendResultsTest : public kalvren::test::SendDialogFixture {
protected:
    // Looks a label up by its object name, so renaming a widget in the dialog's form breaks the
    // tests that use that name.
    static QString Text(const QWidget& dialog, const char* name) { return Child<QLabel>(dialog, name)->text(); }
    static QString Tip(const QWidget& dialog, const char* name) { return Child<QLabel>(dialog, name)->toolTip(); }

    // Amounts are whole numbers in the smallest unit of their currency, so 2500 on a Bitcoin
    // account reads as 0.000025 BTC. The typed text is "1" whatever the amount is; a test that
    // depends on the typed text must overwrite amountText afterwards.
    static SendCoinsDialog::TransactionData Built(
        const std::string& destination, uint256_t fee, uint256_t amount, uint256_t total)
    {
        SendCoinsDialog::TransactionData data;
        data.destination = destination;
        data.amountText = "1";
        data.fee = fee;
        data.amount = amount;
        data.total = total;
        return data;
    }

    // Destination and amount text are fixed, so a record made for an Ether or token account also
    // carries this Bitcoin address. Tests that check the done sentence count on exactly these two
    // values.
    static SendCoinsDialog::SendTransactionData Sent(const std::string& hash)
    {
        SendCoinsDialog::SendTransactionData data;
        data.destination = "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx";
        data.amountText = "0.5";
        data.txHash = hash;
        return data;
    }
};

// Each hash has the shape of its own family: 64 hex digits for Bitcoin, the same length after a 0x
// prefix for Ethereum. Giving one family's hash to the other's account therefore serves as the
// wrong-shape case.
const std::string kBitcoinHash(64, 'a');
const std::string kEtherHash = "0x" + std::string(64, 'b');

// The summary in the account's currency, the fee in the fee currency (Ether for a token), each
// priced by its own quotes; the long address shortened in its middle with the full one as tip.
TEST_F(SendResultsTest, SummaryShowsAmountsInTheAccountsCurrencyAndTheFeeInTheFeeCurrencyScreenshot)
{
    const std::string address = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
    SendCoinsDialog* dialog = OpenWithData(tether_);
    // Two different quotes show which price was applied to which figure: 12.5 USDT at 0.5 is
    // $6.25, 0.00042 ETH at 2000 is $0.84, and the sum is $7.09.
    AnnouncePrice(Unit("ETH"), 2000);
    AnnouncePrice(Unit("USDT"), 0.5);
    // 12.5 USDT (6 decimals) for a fee of 0.00042 ETH: the total names what leaves the wallet in
    // each currency, and its dollars add both.
    emit dialog->TxFeeSummaryReceived(Built(address, uint256_t("420000000000000"), 12500000, 12500000));
    // A hard assertion, because the label checks below mean nothing unless the summary page is the
    // current one.
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "summary_page"); }, 5s));

    // The same table is used twice: here for the filled texts, and after Back to check that each
    // of these labels has lost both its text and its tip.
    const std::pair<const char*, const char*> shown[] = {
        { "summary_coin_code_label", "USDT" },
        { "summary_coin_amount_label", "12.5 USDT" },
        { "summary_equivalent_amount_label", "$6.25" },
        { "summary_coin_txfee_label", "0.00042 ETH" },
        { "summary_equivalent_txfee_label", "$0.84" },
        { "summary_coin_total_amount_label", "12.5 USDT + 0.00042 ETH" },
        { "summary_equivalent_total_amount_label", "$7.09" },
    };
    for (const auto& [name, text] : shown)
        EXPECT_EQ(Text(*dialog, name), text) << name;
    EXPECT_EQ(kalvren::test::CutOffParts(*dialog).toStdString(), "");
    kalvren::test::ExpectScreenshot(*dialog, "token-summary", 0.05);
    auto* label = Child<QLabel>(*dialog, "summary_address_label");
    EXPECT_EQ(label->toolTip(), QString::fromStdString(address));
    // Whether the address fits depends on the font and the label's width on the machine running
    // the test, so the shortened form is demanded only where the full text would not fit. Its
    // start must survive, here the first six characters "0xfB69".
    if (label->fontMetrics().horizontalAdvance(QString::fromStdString(address)) >= label->width() - 12) {
        EXPECT_TRUE(label->text().contains("...")) << label->text().toStdString();
        EXPECT_TRUE(label->text().startsWith("0xfB69")) << label->text().toStdString();
    }
    EXPECT_FALSE(Locked(*dialog));

    // Back: the amount page again, the summary emptied, nothing left to send.
    QTest::mouseClick(Child<QPushButton>(*dialog, "summary_back_push_button"), Qt::LeftButton);
    EXPECT_EQ(Page(*dialog), Child(*dialog, "amount_page"));
    for (const auto& [name, text] : shown)
        EXPECT_TRUE(Text(*dialog, name).isEmpty() && Tip(*dialog, name).isEmpty()) << name;
    // The summary has been emptied by now, so pressing its send button must not start anything,
    // and the dialog has to stay unlocked.
    QTest::mouseClick(Child<QPushButton>(*dialog, "summary_send_push_button"), Qt::LeftButton);
    EXPECT_FALSE(Locked(*dialog));
}

// Without quotes the summary's dollars are unknown, not zero; the token's price alone does not
// price the fee, which is paid in Ether.
TEST_F(SendResultsTest, WithoutAPriceTheSummarysDollarsReadAsUnknown)
{
    const std::string address = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
    // The order matters: the second half of the test picks these by index, 0 for the amount, 1 for
    // the fee and 2 for the total.
    const char* const dollars[]
        = { "summary_equivalent_amount_label", "summary_equivalent_txfee_label", "summary_equivalent_total_amount_label" };
    // This dialog is checked before the test announces any price. Moving the USDT quote above it
    // would give the amount a dollar value and spoil the case.
    SendCoinsDialog* offline = OpenWithData(tether_);
    emit offline->TxFeeSummaryReceived(Built(address, uint256_t("420000000000000"), 12500000, 12500000));
    ASSERT_TRUE(SpinUntil([&] { return Page(*offline) == Child(*offline, "summary_page"); }, 5s));
    for (const char* name : dollars)
        EXPECT_EQ(Text(*offline, name), "$-") << name;
    kalvren::test::ExpectScreenshot(*offline, "offline-summary", 0.05);

    SendCoinsDialog* tokenPriced = OpenWithData(tether_);
    AnnouncePrice(Unit("USDT"), 0.5);
    emit tokenPriced->TxFeeSummaryReceived(Built(address, uint256_t("420000000000000"), 12500000, 12500000));
    ASSERT_TRUE(SpinUntil([&] { return Page(*tokenPriced) == Child(*tokenPriced, "summary_page"); }, 5s));
    // The amount's own quote is enough for this figure: 12.5 USDT at 0.5 is $6.25, even while the
    // fee and the total stay unknown.
    EXPECT_EQ(Text(*tokenPriced, dollars[0]), "$6.25");
    EXPECT_EQ(Text(*tokenPriced, dollars[1]), "$-");
    EXPECT_EQ(Text(*tokenPriced, dollars[2]), "$-") << "the total holds the fee, whose price is unknown";
}

// Every dollar amount shows its cents, whatever its value: side by side, "$0.60" and "$0.42"
// read alike, never "$0.6" beside "$0.42".
TEST_F(SendResultsTest, EveryDollarAmountShowsItsCentsScreenshot)
{
    const std::string address = "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx";
    // First row: 2000 satoshi is 0.00002 BTC, at 30000 that is $0.60; the fee of 1400 gives $0.42
    // and the sum $1.02. Last row: one satoshi at a price of 10 is far below a cent and reads
    // "$0.00", not "$-", because the price is known.
    const struct {
        double price;
        const char* typed;
        uint256_t amount;
        uint256_t fee;
        const char* amountDollars;
        const char* feeDollars;
        const char* totalDollars;
    } cases[] = {
        { 30000, "0.00002", 2000, 1400, "$0.60", "$0.42", "$1.02" },
        { 40000, "1", 100000000, 2500, "$40000.00", "$1.00", "$40001.00" },
        { 10, "0.00000001", 1, 1, "$0.00", "$0.00", "$0.00" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amountDollars);
        SendCoinsDialog* dialog = OpenWithData(bitcoin_);
        AnnouncePrice(Unit("BTC"), c.price);
        // An estimate made for the amount page: no destination, a zero amount, and a total that is
        // just the fee. The fee's dollars must read the same here as on the summary checked below.
        emit dialog->TxFeeReceived(Built("", c.fee, 0, c.fee));
        ASSERT_TRUE(SpinUntil([&] { return Text(*dialog, "amount_fee_equivalent_label") == c.feeDollars; }, 5s))
            << Text(*dialog, "amount_fee_equivalent_label").toStdString();
        SendCoinsDialog::TransactionData built = Built(address, c.fee, c.amount, c.amount + c.fee);
        // Built always writes "1", which fits only the second row; this keeps the typed text in
        // step with the amount in the record.
        built.amountText = c.typed;
        emit dialog->TxFeeSummaryReceived(built);
        ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "summary_page"); }, 5s));
        EXPECT_EQ(Text(*dialog, "summary_equivalent_amount_label"), c.amountDollars);
        EXPECT_EQ(Text(*dialog, "summary_equivalent_txfee_label"), c.feeDollars);
        EXPECT_EQ(Text(*dialog, "summary_equivalent_total_amount_label"), c.totalDollars);
        // Comparing doubles exactly works because the price is the table's own literal, not a
        // computed value. It limits the screenshot to the first row.
        if (c.price == 30000)
            kalvren::test::ExpectScreenshot(*dialog, "summary-in-cents", 0.05);
        // Each row gets a fresh dialog, so a page or a fee left from the previous row cannot
        // satisfy the waits of the next one.
        delete dialog;
    }
}

// A failed estimate is not a free transfer: it shows a placeholder, never "0"; a later good
// estimate shows its fee again.
TEST_F(SendResultsTest, FailedFeeEstimateShowsAPlaceholder)
{
    SendCoinsDialog* dialog = OpenWithData(bitcoin_);
    AnnouncePrice(Unit("BTC"), 40000);
    // Only the error flag and its text are set; fee and amounts keep their defaults. The label
    // must follow the flag and not print the fee field.
    SendCoinsDialog::TransactionData failed;
    failed.error = true;
    failed.errorText = "insufficient funds";
    emit dialog->TxFeeReceived(failed);
    // The currency code stays and only the number gives way to a dash. The dollars turn to "$-" as
    // well, although the BTC price is known.
    ASSERT_TRUE(SpinUntil([&] { return Text(*dialog, "amount_fee_coin_label") == "- BTC"; }, 5s))
        << Text(*dialog, "amount_fee_coin_label").toStdString();
    EXPECT_EQ(Text(*dialog, "amount_fee_equivalent_label"), "$-");
    // A failed estimate is shown in the form alone; no notification is posted for it.
    EXPECT_TRUE(Notifications().empty());

    // The same dialog is used again to show that the failure does not stick: 2500 satoshi is
    // 0.000025 BTC, at 40000 that is $1.00.
    emit dialog->TxFeeReceived(Built("", 2500, 0, 2500));
    ASSERT_TRUE(SpinUntil([&] { return Text(*dialog, "amount_fee_coin_label") == "0.000025 BTC"; }, 5s));
    EXPECT_EQ(Text(*dialog, "amount_fee_equivalent_label"), "$1.00");
}

// The done page: the sentence, and a link to the explorer page of the family and network; a
// hash of the wrong shape, or of a local chain, goes into no link.
TEST_F(SendResultsTest, DonePageLinksTheTransactionByFamilyAndNetwork)
{
    // The accounts built with false are the ones expected to link to the main-network pages. All
    // four are declared before the loop and so outlive the dialogs opened on them, which are
    // closed and awaited in each round.
    kalvren::BitcoinAccount bitcoinMain(Unit("BTC"), false, &electrum_, pool_);
    kalvren::EthereumAccount etherMain(Unit("ETH"), false, &ethereum_, pool_);
    kalvren::BitcoinAccount bitcoinLocal(Unit("BTC"), true, &electrum_, pool_);
    kalvren::EthereumAccount etherLocal(Unit("ETH"), true, &ethereum_, pool_);
    bitcoinLocal.SetLocalChain(true);
    etherLocal.SetLocalChain(true);
    const struct {
        // Held by reference, so the dialog opens on the very account prepared above, including its
        // local-chain setting.
        kalvren::core::api::Account& account;
        std::string hash;
        // Empty means that no link may appear. The hash is then shown as plain text, and the
        // sentence ends in "transaction id:" instead of "track at:".
        QString link;
    } cases[] = {
        { bitcoin_, kBitcoinHash, "https://blockchair.com/bitcoin/testnet/transaction/" },
        { bitcoinMain, kBitcoinHash, "https://blockchair.com/bitcoin/transaction/" },
        { ether_, kEtherHash, "https://sepolia.etherscan.io/tx/" },
        { tether_, kEtherHash, "https://sepolia.etherscan.io/tx/" },
        { etherMain, kEtherHash, "https://blockchair.com/ethereum/transaction/" },
        { bitcoin_, kEtherHash, "" },
        { ether_, "<a href=\"https://evil\">x</a>", "" },
        { bitcoinLocal, kBitcoinHash, "" },
        { etherLocal, kEtherHash, "" },
    };
    for (const auto& c : cases) {
        const std::string label = c.account.GetCurrencyUnit().code.toStdString() + " " + c.hash;
        SendCoinsDialog* dialog = OpenWithData(c.account);
        emit dialog->SendTxReceived(Sent(c.hash));
        ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "done_page"); }, 5s)) << label;
        const QString code = c.account.GetCurrencyUnit().code;
        // Amount and address are the fixed values from Sent, so just the currency code and the
        // closing words differ between rows. The whole markup is compared, so a change to colour
        // or spacing in the dialog must be made here too.
        EXPECT_EQ(Text(*dialog, "done_tx_info_label"),
            "<html><head/><body><p><span style=\" color:#fbcc00;\">0.5</span> " + code
                + " sent to <span style=\" color:#fbcc00;\">tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx</span> - "
                + (c.link.isEmpty() ? "transaction id:" : "track at:") + "</p></body></html>")
            << label;
        const QString reference = Text(*dialog, "done_tx_ref_label");
        // Without a link the hash must still be readable, but escaped. The row whose hash is
        // itself an anchor tag checks this: its "<a " has to come out as "&lt;a " and not as live
        // markup.
        if (c.link.isEmpty()) {
            EXPECT_FALSE(reference.contains("<a ")) << label << ": " << reference.toStdString();
            EXPECT_TRUE(reference.contains(QString::fromStdString(c.hash).toHtmlEscaped())) << label;
        } else {
            const QString link = c.link + QString::fromStdString(c.hash);
            EXPECT_EQ(reference,
                "<html><head/><body><p><a href=\"" + link
                    + "\"><span style=\" text-decoration: underline; color:#007af4;\">" + link
                    + "</span></a></p></body></html>")
                << label;
        }
        EXPECT_FALSE(Locked(*dialog)) << label;
        // QPointer turns null when its object is destroyed, so the wait below proves that the
        // dialog was really deleted and not merely hidden.
        QPointer<SendCoinsDialog> closing(dialog);
        // Clicked from the event loop, which is where the closed dialog's deferred deletion runs.
        QTimer::singleShot(0, dialog, [dialog] {
            QTest::mouseClick(Child<QPushButton>(*dialog, "done_got_it_push_button"), Qt::LeftButton);
        });
        EXPECT_TRUE(SpinUntil([&] { return closing.isNull(); }, 5s)) << label << ": GOT IT closes";
    }
}

// A built transaction that sends less than the amount asked is told on the summary, with the
// amount it became and by how much: the amount typed, or the one typed before the page lowered
// it to the balance.
TEST_F(SendResultsTest, TheSummarySaysWhenTheAmountSentIsLessThanAsked)
{
    const std::string bitcoinAddress = "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7";
    const std::string tokenAddress = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
    // Balances are in smallest units too: 100000000 is 1 BTC and 1050000000 is 1050 USDT. They are
    // cached before any dialog opens, because the lowering of a typed amount is measured against
    // them.
    CacheBalance("Account::BTC::Balance", "100000000", "0");
    CacheBalance("Account::ETH::ERC20::Balance", "0", "1050000000");
    // For Bitcoin the fee comes out of the same balance: 100000000 less 1100 is 99998900, or
    // 0.999989 BTC, which is 4.000011 short of 5 and 0.000011 short of 1. The token's fee is paid
    // in Ether, so its whole balance of 1050 can go, 3950 short of 5000, and the notice does not
    // mention the fee.
    const struct {
        kalvren::core::api::Account& account;
        std::string address;
        const char* typed;
        uint256_t fee;
        uint256_t amount;
        // Empty: no notice.
        QString notice;
    } cases[] = {
        { bitcoin_, bitcoinAddress, "5", 1100, 99998900,
            "Lowered from the 5 BTC asked to 0.999989 BTC, the balance less the network fee: 4.000011 BTC less." },
        { bitcoin_, bitcoinAddress, "1", 1100, 99998900,
            "Lowered from the 1 BTC asked to 0.999989 BTC, the balance less the network fee: 0.000011 BTC less." },
        { bitcoin_, bitcoinAddress, "0.5", 1100, 50000000, "" },
        { tether_, tokenAddress, "5000", uint256_t("420000000000000"), 1050000000,
            "Lowered from the 5000 USDT asked to 1050 USDT, the balance: 3950 USDT less." },
    };
    for (const auto& c : cases) {
        const std::string label = c.account.GetCurrencyUnit().code.toStdString() + " " + c.typed;
        SendCoinsDialog* dialog = OpenWithData(c.account);
        auto* coin = Field(*dialog, "amount_coin_line_edit");
        Retype(coin, c.typed);
        auto built = Built(c.address, c.fee, c.amount, c.amount + c.fee);
        // Read back from the field instead of taken from the table, since the page may have
        // lowered the text to the balance by now. The notice must still name the amount first
        // typed, such as 5 BTC, so the dialog cannot rely on this record alone for it.
        built.amountText = coin->text().toStdString();
        emit dialog->TxFeeSummaryReceived(built);
        ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "summary_page"); }, 5s)) << label;
        auto* notice = Child<QLabel>(*dialog, "summary_lowered_label");
        // Visibility and text are checked separately: in the row for 0.5 BTC, sent in full, the
        // label must be both hidden and empty.
        EXPECT_EQ(notice->isVisible(), !c.notice.isEmpty()) << label;
        EXPECT_EQ(notice->text(), c.notice) << label;
        // Back on the amount page the summary's notice goes with the summary.
        QTest::mouseClick(Child<QPushButton>(*dialog, "summary_back_push_button"), Qt::LeftButton);
        // Asked relative to the dialog, so the answer tells about the label and its page, not
        // about whether the dialog itself is on the screen.
        EXPECT_FALSE(notice->isVisibleTo(dialog)) << label;
        delete dialog;
    }
}

// Closed while the money moved: the outcome is still told, the closed form left alone.
TEST_F(SendResultsTest, SendOutcomeAfterClosingIsStillPosted)
{
    const auto sent = Sent(kBitcoinHash);
    // A refused send carries only the flag and the error text, and that text is expected in the
    // notification unchanged.
    SendCoinsDialog::SendTransactionData refused;
    refused.error = true;
    refused.errorText = "Got error in send transaction: insufficient fee";
    const struct {
        SendCoinsDialog::SendTransactionData result;
        Notification expected;
    } cases[] = {
        { sent,
            Notification(NotificationType::Success,
                "0.5 BTC sent to tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx, tx " + kBitcoinHash) },
        { refused, Notification(NotificationType::Error, refused.errorText) },
    };
    for (const auto& c : cases) {
        // Drops what the previous case posted; otherwise the wait below would end at once and the
        // count of one would be wrong.
        notifications_.clear();
        auto* dialog = OpenWithData<BusyDialog>(bitcoin_);
        QPointer<SendCoinsDialog> watch(dialog);
        // The gate keeps the held send task unfinished until set_value is called. While it runs,
        // closing the dialog must not destroy it, which is what lets the outcome still be emitted
        // from it.
        std::promise<void> gate;
        ASSERT_TRUE(dialog->Hold(BusyDialog::Task::Send, gate.get_future().share()));
        dialog->close();
        emit dialog->SendTxReceived(c.result);
        EXPECT_TRUE(SpinUntil([&] { return !notifications_.isEmpty(); }, 5s)) << c.expected.text.toStdString();
        // Exactly one notification for each outcome. The assertion also guards the indexed access
        // on the next lines.
        ASSERT_EQ(notifications_.size(), 1);
        const auto posted = notifications_.at(0).at(0).value<Notification>();
        EXPECT_EQ(posted.type, c.expected.type);
        EXPECT_EQ(posted.text, c.expected.text);
        // The closed form must not move on to the done page, even when the send succeeded.
        EXPECT_EQ(Page(*dialog), Child(*dialog, "amount_page"));
        // Letting the task finish is what allows the closed dialog to be deleted; the wait after
        // it fails if the dialog leaks. Any check that touches the dialog has to come before this
        // line.
        gate.set_value();
        EXPECT_TRUE(SpinUntil([&] { return watch.isNull(); }, 5s));
    }
}

// The confirmation dialog: placeholders at first, the last text of each setter, value tips
// that follow their texts; SEND accepts, CANCEL (with the focus) and Escape reject.
TEST_F(SendResultsTest, ConfirmationDialogShowsItsFiguresAndAnswers)
{
    SendConfirmationDialog dialog;
    // Pairs each setter with the label it must change. The address and the three amounts repeat
    // their text as a tip; the currency names have none, and their tip must stay empty.
    const struct {
        void (SendConfirmationDialog::*set)(const QString&);
        const char* label;
        const char* placeholder;
        bool tip;
    } fields[] = {
        { &SendConfirmationDialog::SetCurrencyName, "labelCurrencyName", "XXX", false },
        { &SendConfirmationDialog::SetDestinationAddress, "labelDestinationAddress", "Address...", true },
        { &SendConfirmationDialog::SetAmount, "labelAmount", "Amount...", true },
        { &SendConfirmationDialog::SetAmountCurrencyName, "labelAmountCurrencyName", "XXX", false },
        { &SendConfirmationDialog::SetFeeAmount, "labelFeeAmount", "Amount...", true },
        { &SendConfirmationDialog::SetFeeCurrencyName, "labelFeeCurrencyName", "XXX", false },
        { &SendConfirmationDialog::SetTotalAmount, "labelTotalAmount", "Amount...", true },
        { &SendConfirmationDialog::SetTotalAmountCurrencyName, "labelTotalAmountCurrencyName", "XXX", false },
    };
    for (const auto& field : fields)
        EXPECT_EQ(Text(dialog, field.label), field.placeholder) << field.label;
    // Each setter is called twice to show that the new text replaces the old one instead of being
    // added to it. Putting the label's name in the text exposes a setter wired to the wrong label.
    for (const auto& field : fields) {
        (dialog.*field.set)("first");
        (dialog.*field.set)(QString("last ") + field.label);
        EXPECT_EQ(Text(dialog, field.label), QString("last ") + field.label);
        EXPECT_EQ(Tip(dialog, field.label), field.tip ? Text(dialog, field.label) : QString()) << field.label;
    }
    // Measured after the longer texts were set, so the dialog must not have grown to fit them.
    EXPECT_EQ(dialog.size(), QSize(720, 210));
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);

    // Runs in step with the expected results below: entry i here must give result i there, so both
    // arrays have to be changed together.
    const std::function<void(QDialog&)> answers[] = {
        [](QDialog& d) { QTest::mouseClick(Child<QPushButton>(d, "buttonSend"), Qt::LeftButton); },
        [](QDialog& d) { QTest::mouseClick(Child<QPushButton>(d, "buttonCancel"), Qt::LeftButton); },
        [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
    };
    const int expected[] = { QDialog::Accepted, QDialog::Rejected, QDialog::Rejected };
    for (std::size_t i = 0; i < std::size(answers); ++i) {
        // A new dialog for every answer, because the first answer closes it and leaves its result
        // behind.
        SendConfirmationDialog asking;
        asking.SetCurrencyName("BTC");
        asking.SetDestinationAddress("tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx");
        asking.SetAmount("0.5");
        asking.SetAmountCurrencyName("BTC");
        // The setters take finished text and the dialog does no arithmetic visible here; the
        // caller must supply a total that adds up, as 0.5 and 0.0000141 make 0.5000141.
        asking.SetFeeAmount("0.00001410");
        asking.SetFeeCurrencyName("BTC");
        asking.SetTotalAmount("0.5000141");
        asking.SetTotalAmountCurrencyName("BTC");
        asking.show();
        // Qt reports a focus widget only for an active window, so the dialog has to be exposed and
        // activated before the focus check. Starting on CANCEL means that a stray key press does
        // not land on SEND.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&asking));
        QApplication::setActiveWindow(&asking);
        EXPECT_EQ(QApplication::focusWidget(), Child(asking, "buttonCancel"));
        answers[i](asking);
        // The dialog was opened with show and not exec, so the answer is read from result, and the
        // dialog must also have hidden itself.
        EXPECT_EQ(asking.result(), expected[i]) << i;
        EXPECT_FALSE(asking.isVisible()) << i;
    }
}

// The summary of a Bitcoin send, its done page and a filled-in confirmation: texts that fit,
// nothing cut, nothing over anything else.
TEST_F(SendResultsTest, ScreenshotsOfTheSummaryDoneAndConfirmation)
{
    // A longer address than the one in Sent, to put the layouts under more strain.
    const std::string address = "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7";
    SendCoinsDialog* dialog = OpenWithData(bitcoin_);
    AnnouncePrice(Unit("BTC"), 43210.5);
    // The figures agree with each other: 12345678 plus the fee of 14100 is 12359778, or 0.12359778
    // BTC, the same total that the confirmation shows at the end.
    emit dialog->TxFeeSummaryReceived(Built(address, 14100, 12345678, 12359778));
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "summary_page"); }, 5s));
    kalvren::test::ExpectScreenshot(*dialog, "summary", 0.05);
    // Asked for more than the balance: the summary says what the amount became.
    QTest::mouseClick(Child<QPushButton>(*dialog, "summary_back_push_button"), Qt::LeftButton);
    CacheBalance("Account::BTC::Balance", "100000000", "0");
    // The balance reaches the open dialog with a delay. Typing before the label shows it would
    // leave the page without a balance to lower the 5 to.
    ASSERT_TRUE(SpinUntil([&] { return Text(*dialog, "amount_available_label") == "1 BTC"; }, 15s));
    Retype(Field(*dialog, "amount_coin_line_edit"), "5");
    // Amount and fee together use up the balance: 99998900 plus 1100 is 100000000. The typed text
    // is set to "1", what the field holds once 5 has been lowered to the balance of 1 BTC.
    auto all = Built(address, 1100, 99998900, 100000000);
    all.amountText = "1";
    emit dialog->TxFeeSummaryReceived(all);
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "summary_page"); }, 5s));
    ASSERT_TRUE(Child<QLabel>(*dialog, "summary_lowered_label")->isVisible());
    kalvren::test::ExpectScreenshot(*dialog, "summary-lowered", 0.05);
    // The done page is filled from this record, not from the summary before it, so its amount may
    // differ from the lowered one just shown.
    auto sent = Sent(kBitcoinHash);
    sent.destination = address;
    sent.amountText = "0.12345678";
    emit dialog->SendTxReceived(sent);
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "done_page"); }, 5s));
    kalvren::test::ExpectScreenshot(*dialog, "done", 0.05);

    SendConfirmationDialog confirmation;
    EXPECT_EQ(confirmation.windowTitle(), "Confirm sending");
    confirmation.SetCurrencyName("BTC");
    confirmation.SetDestinationAddress(QString::fromStdString(address));
    confirmation.SetAmount("0.12345678");
    confirmation.SetAmountCurrencyName("BTC");
    confirmation.SetFeeAmount("0.000141");
    confirmation.SetFeeCurrencyName("BTC");
    confirmation.SetTotalAmount("0.12359778");
    confirmation.SetTotalAmountCurrencyName("BTC");
    confirmation.show();
    // The window must be on the screen before it is captured, or the screenshot could be taken of
    // an unpainted dialog.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&confirmation));
    kalvren::test::ExpectScreenshot(confirmation, "confirmation", 0.05);
}

} // namespace send_results_test
