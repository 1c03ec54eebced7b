#include "ui/send/SendDialogFixture.h"

#include "bitcoin/Codecs.h"
#include "crypto/Hex.h"
#include "currency/AmountText.h"
#include "support/BitcoinRegtestStack.h"

namespace send_dialog_peer_test {

using namespace std::chrono_literals;
using kalvren::core::api::NotificationType;
using kalvren::test::AwaitFuture;
using kalvren::test::SpinUntil;
using kalvren::widgets::SendCoinsDialog;

constexpr std::uint64_t kCoin = 100000000;

// The send dialog over a funded account on a regtest chain behind the test Electrum server.
class SendDialogPeerTest : public kalvren::test::SendDialogFixture {
protected:
    SendDialogPeerTest()
    {
        stack_.ConnectElectrum();
        stack_.Miner().MineToMaturity();
        account_ = stack_.MakeAccount(true);
        recipient_ = stack_.MakeAccount(false);
        stack_.Fund(*account_, kCoin);
    }
    ~SendDialogPeerTest() override { DeleteDialogs(); }

    // Opens the dialog over the funded account and asks for the summary of half a coin to the
    // recipient; returns once the summary page shows, the summary's record in `built`.
    SendCoinsDialog* OpenAtSummary(SendCoinsDialog::TransactionData* built = nullptr)
    {
        SendCoinsDialog* dialog = OpenWithData(*account_);
        QSignalSpy summaries(dialog, &SendCoinsDialog::TxFeeSummaryReceived);
        EXPECT_TRUE(SpinUntil([&] { return Child<QLabel>(*dialog, "amount_available_label")->text() == "1 BTC"; }, 30s))
            << Child<QLabel>(*dialog, "amount_available_label")->text().toStdString();
        Ask(*dialog, recipient_->GetAddress(), "0.5");
        EXPECT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "summary_page"); }, 60s))
            << NotificationsText();
        if (built && summaries.size() == 1)
            *built = summaries.at(0).at(0).value<SendCoinsDialog::TransactionData>();
        return dialog;
    }

    static kalvren::bitcoin::Transaction Signed(const SendCoinsDialog::TransactionData& built)
    {
        return built.transaction.value<kalvren::BitcoinAccount::TransactionData>().transaction;
    }

    // What the recipient holds once a block is mined.
    uint256_t ReceivedAfterABlock()
    {
        stack_.Miner().Mine(1);
        const auto received = AwaitFuture(recipient_->UpdateBalance());
        return received.confirmed + uint256_t(received.unconfirmed);
    }

    kalvren::test::BitcoinRegtestStack stack_;
    std::unique_ptr<kalvren::BitcoinAccount> account_;
    std::unique_ptr<kalvren::BitcoinAccount> recipient_;
};

// Half a coin through the dialog: summary, broadcast, the done page, the coins on the chain at
// the recipient, and the sender's balance shown afterwards less amount and fee.
TEST_F(SendDialogPeerTest, BitcoinSentThroughTheDialogArrives)
{
    SendCoinsDialog* dialog = OpenAtSummary();
    ASSERT_EQ(Page(*dialog), Child(*dialog, "summary_page"));
    EXPECT_EQ(Child<QLabel>(*dialog, "summary_coin_amount_label")->text(), "0.5 BTC");
    const QString feeText = Child<QLabel>(*dialog, "summary_coin_txfee_label")->text();
    const auto fee = kalvren::core::ParseDecimal(feeText.section(' ', 0, 0).toStdString());
    ASSERT_TRUE(fee) << feeText.toStdString();
    EXPECT_GT(*fee, 0);
    // The estimate pays an address of the same kind on the same network: the same fee.
    EXPECT_TRUE(SpinUntil([&] { return Child<QLabel>(*dialog, "amount_fee_coin_label")->text() == feeText; }, 30s))
        << Child<QLabel>(*dialog, "amount_fee_coin_label")->text().toStdString();

    QTest::mouseClick(Child<QPushButton>(*dialog, "summary_send_push_button"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "done_page"); }, 60s)) << NotificationsText();
    EXPECT_TRUE(Child<QLabel>(*dialog, "done_tx_info_label")->text().contains(">0.5</span> BTC sent to"));
    EXPECT_TRUE(Child<QLabel>(*dialog, "done_tx_ref_label")->text().contains("/bitcoin/testnet/transaction/"));

    EXPECT_EQ(ReceivedAfterABlock(), uint256_t(kCoin / 2));
    const QString left
        = SendCoinsDialog::DecimalToString(float100_t(1) - float100_t("0.5") - *fee, 8) + " BTC";
    EXPECT_TRUE(SpinUntil([&] { return Child<QLabel>(*dialog, "amount_available_label")->text() == left; }, 30s))
        << Child<QLabel>(*dialog, "amount_available_label")->text().toStdString() << " not " << left.toStdString();
}

// A broadcast whose answer never came back (here: the signed transaction reached the node
// outside the dialog) and is sent again from the summary: the same bytes, so the chain holds
// one payment, never two.
TEST_F(SendDialogPeerTest, SendingAgainSendsTheIdenticalTransaction)
{
    SendCoinsDialog::TransactionData built;
    SendCoinsDialog* dialog = OpenAtSummary(&built);
    ASSERT_EQ(Page(*dialog), Child(*dialog, "summary_page"));
    const std::string hash = kalvren::bitcoin::EncodeHash(Signed(built).Hash());
    ASSERT_TRUE(stack_.Node().SendRawTransaction(kalvren::crypto::EncodeHex(Signed(built).Serialize()), hash));

    for (int attempt = 0; attempt < 2 && Page(*dialog) != Child(*dialog, "done_page"); ++attempt) {
        const auto before = notifications_.size();
        QTest::mouseClick(Child<QPushButton>(*dialog, "summary_send_push_button"), Qt::LeftButton);
        ASSERT_TRUE(SpinUntil(
            [&] { return Page(*dialog) == Child(*dialog, "done_page") || notifications_.size() > before; }, 60s));
        ASSERT_TRUE(SpinUntil([&] { return !Locked(*dialog); }, 5s));
    }
    ASSERT_EQ(Page(*dialog), Child(*dialog, "done_page")) << Notifications().size() << " notifications";
    EXPECT_TRUE(Child<QLabel>(*dialog, "done_tx_ref_label")->text().contains(QString::fromStdString(hash)));
    EXPECT_EQ(ReceivedAfterABlock(), uint256_t(kCoin / 2));
}

// The server takes the broadcast to the node but its answer never comes back: the dialog finds
// its transaction on the chain and shows the done page, not a failure, and the chain holds one
// payment.
TEST_F(SendDialogPeerTest, ALostBroadcastAnswerEndsOnTheDonePageWhenTheChainHoldsTheTransaction)
{
    SendCoinsDialog::TransactionData built;
    SendCoinsDialog* dialog = OpenAtSummary(&built);
    ASSERT_EQ(Page(*dialog), Child(*dialog, "summary_page"));
    const QString txid = QString::fromStdString(kalvren::bitcoin::EncodeHash(Signed(built).Hash()));

    stack_.Electrum().DropNextBroadcastAnswer();
    notifications_.clear();
    QTest::mouseClick(Child<QPushButton>(*dialog, "summary_send_push_button"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "done_page") || !notifications_.isEmpty(); }, 60s));
    ASSERT_EQ(Page(*dialog), Child(*dialog, "done_page"))
        << NotificationsText();
    EXPECT_EQ(stack_.Electrum().Broadcasts().size(), 1u);
    EXPECT_TRUE(Child<QLabel>(*dialog, "done_tx_ref_label")->text().contains("/bitcoin/testnet/transaction/" + txid));
    EXPECT_EQ(ReceivedAfterABlock(), uint256_t(kCoin / 2));
}

// The same over a node slower than the client's patience: the broadcast reaches the node only
// after the dialog has stopped waiting for its answer and has looked for the transaction in vain.
// The dialog keeps looking, tells of no failure meanwhile, and ends on the done page once the
// chain holds the transaction.
TEST_F(SendDialogPeerTest, ABroadcastTheNodeTakesInLateEndsOnTheDonePage)
{
    SendCoinsDialog::TransactionData built;
    SendCoinsDialog* dialog = OpenAtSummary(&built);
    ASSERT_EQ(Page(*dialog), Child(*dialog, "summary_page"));
    const QString txid = QString::fromStdString(kalvren::bitcoin::EncodeHash(Signed(built).Hash()));

    stack_.Electrum().HoldNextBroadcast();
    notifications_.clear();
    QTest::mouseClick(Child<QPushButton>(*dialog, "summary_send_push_button"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return stack_.Electrum().HeldTransactionLookedUp(); }, 60s));
    EXPECT_TRUE(notifications_.isEmpty()) << NotificationsText();
    EXPECT_EQ(Page(*dialog), Child(*dialog, "summary_page"));
    EXPECT_TRUE(Locked(*dialog));

    stack_.Electrum().ReleaseHeldBroadcast();
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "done_page") || !notifications_.isEmpty(); }, 60s));
    ASSERT_EQ(Page(*dialog), Child(*dialog, "done_page")) << NotificationsText();
    EXPECT_EQ(stack_.Electrum().Broadcasts().size(), 1u);
    EXPECT_TRUE(Child<QLabel>(*dialog, "done_tx_ref_label")->text().contains("/bitcoin/testnet/transaction/" + txid));
    EXPECT_EQ(ReceivedAfterABlock(), uint256_t(kCoin / 2));
}

// The summary's transaction spends the coin that another payment of the account has spent and
// the chain has confirmed since: the node refuses the broadcast, and its reason is shown as it
// came, on the summary page, with nothing paid twice.
TEST_F(SendDialogPeerTest, ANodesRefusalOfTheBroadcastShowsItsReason)
{
    SendCoinsDialog* dialog = OpenAtSummary();
    ASSERT_EQ(Page(*dialog), Child(*dialog, "summary_page"));

    kalvren::BitcoinAccount::SendBuildParams elsewhere;
    elsewhere.address = recipient_->GetAddress();
    elsewhere.amount = "0.2";
    const auto spent = AwaitFuture(account_->BuildTransactionForSend(elsewhere));
    ASSERT_FALSE(spent.error) << spent.error_text;
    // The other payment goes to the node itself: a broadcast through the wallet would only add a
    // request whose answer a loaded machine may miss, and the test is about the dialog's.
    const kalvren::bitcoin::Transaction& other = spent.data.transaction;
    ASSERT_TRUE(stack_.Node().SendRawTransaction(
        kalvren::crypto::EncodeHex(other.Serialize()), kalvren::bitcoin::EncodeHash(other.Hash())));
    stack_.Miner().Mine(1);

    notifications_.clear();
    QTest::mouseClick(Child<QPushButton>(*dialog, "summary_send_push_button"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return !notifications_.isEmpty(); }, 60s));
    ASSERT_EQ(notifications_.size(), 1);
    EXPECT_EQ(Notifications().at(0).toStdString(),
        "Got error in send transaction: the transaction was rejected by network rules.\n\n"
        "bad-txns-inputs-missingorspent");
    EXPECT_EQ(notifications_.at(0).at(0).value<Notification>().type, NotificationType::Error);
    EXPECT_TRUE(SpinUntil([&] { return !Locked(*dialog); }, 5s));
    EXPECT_EQ(Page(*dialog), Child(*dialog, "summary_page"));
    EXPECT_EQ(ReceivedAfterABlock(), uint256_t(kCoin / 5));
}

// Refusals of the account come back as its own texts, posted; the page, the address and the
// amount stay for another try.
TEST_F(SendDialogPeerTest, RefusedBuildsShowTheAccountsTexts)
{
    kalvren::FeeCeilings low = account_->GetFeeCeilings();
    low.bitcoinSatPerVbyte = 5;
    const struct {
        const char* amount;
        kalvren::FeeCeilings ceilings;
        const char* text;
    } cases[] = {
        { "0.5", low, "fee rate 10000 sat per 1000 vbytes is above the ceiling of 5000 sat per 1000 vbytes" },
        { "0.00001", account_->GetFeeCeilings(), "fee 1410 is more than half of the amount 1000" },
    };
    for (const auto& c : cases) {
        account_->SetFeeCeilings(c.ceilings);
        notifications_.clear();
        SendCoinsDialog* dialog = OpenWithData(*account_);
        ASSERT_TRUE(SpinUntil([&] { return Child<QLabel>(*dialog, "amount_available_label")->text() == "1 BTC"; }, 30s));
        Ask(*dialog, recipient_->GetAddress(), c.amount);
        ASSERT_TRUE(SpinUntil([&] { return !notifications_.isEmpty(); }, 60s)) << c.text;
        ASSERT_EQ(notifications_.size(), 1);
        EXPECT_EQ(Notifications().at(0).toStdString(), c.text);
        EXPECT_EQ(notifications_.at(0).at(0).value<Notification>().type, NotificationType::Error);
        EXPECT_TRUE(SpinUntil([&] { return !Locked(*dialog); }, 5s)) << c.text;
        EXPECT_EQ(Page(*dialog), Child(*dialog, "amount_page"));
        EXPECT_EQ(Field(*dialog, "amount_address_line_edit")->text(), QString::fromStdString(recipient_->GetAddress()));
        EXPECT_EQ(Field(*dialog, "amount_coin_line_edit")->text(), c.amount);
        delete dialog;
    }
}

} // namespace send_dialog_peer_test
