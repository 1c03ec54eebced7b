#include "ui/send/SendDialogFixture.h"

#include "currency/AmountText.h"
#include "support/FixedConfigurator.h"
#include "support/EthereumTestStack.h"
#include "support/Ganache.h"
#include "support/GanacheSigner.h"
#include "support/NodeRelay.h"
#include "support/TestToken.h"


namespace ether_send_peer_test {

using namespace std::chrono_literals;
using kalvren::core::api::NotificationType;
using kalvren::test::SpinUntil;
using kalvren::widgets::SendCoinsDialog;

const uint256_t kEther("1000000000000000000");

// The send dialog over an Ether account funded on a ganache node behind the test explorer.
class EtherSendPeerTest : public kalvren::test::SendDialogFixture {
protected:
    EtherSendPeerTest()
    {
        // Each test pays from the same address on a chain of its own.
        RestartStoresWithKeys();
        stack_.MakeObserver(kalvren::test::EthereumTestStack::NodeTiming());
        account_ = std::make_unique<kalvren::EthereumAccount>(Unit("ETH"), true, stack_.Observer(), stack_.Pool());
        EXPECT_TRUE(stack_.StartObserver());
        kalvren::test::GanacheSigner bank(stack_.Node(), kalvren::test::Ganache::AccountSecret(0));
        bank.Receipt(bank.Call(account_->GetAddress(), "", 21000, dev::u256(kEther.str())));
    }
    ~EtherSendPeerTest() override
    {
        DeleteDialogs();
        EXPECT_TRUE(stack_.AwaitIdle());
        account_.reset();
    }

    kalvren::test::EthereumTestStack stack_;
    std::unique_ptr<kalvren::EthereumAccount> account_;
};

// Half an ether through the dialog reaches the recipient on the chain, to the wei, and the
// balance shown afterwards is less amount and fee.
TEST_F(EtherSendPeerTest, EtherSentThroughTheDialogArrives)
{
    const std::string recipient = kalvren::test::Ganache::AccountAddress(5);
    const uint256_t before = stack_.Node().GetBalance(recipient);
    SendCoinsDialog* dialog = OpenWithData(*account_);
    ASSERT_TRUE(SpinUntil([&] { return Child<QLabel>(*dialog, "amount_available_label")->text() == "1 ETH"; }, 30s))
        << Child<QLabel>(*dialog, "amount_available_label")->text().toStdString();
    Ask(*dialog, recipient, "0.5");
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "summary_page"); }, 60s))
        << NotificationsText();
    EXPECT_EQ(Child<QLabel>(*dialog, "summary_coin_amount_label")->text(), "0.5 ETH");
    const QString feeText = Child<QLabel>(*dialog, "summary_coin_txfee_label")->text();
    const auto fee = kalvren::core::ParseDecimal(feeText.section(' ', 0, 0).toStdString());
    ASSERT_TRUE(fee) << feeText.toStdString();
    QTest::mouseClick(Child<QPushButton>(*dialog, "summary_send_push_button"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "done_page"); }, 60s))
        << NotificationsText();
    EXPECT_TRUE(Child<QLabel>(*dialog, "done_tx_ref_label")->text().contains("https://sepolia.etherscan.io/tx/0x"));
    EXPECT_TRUE(SpinUntil([&] { return stack_.Node().GetBalance(recipient) == before + kEther / 2; }, 30s));
    // A plain transfer uses all the gas it was given: the sender keeps 1 - 0.5 - fee.
    // Shown cut down to 8 places: never more than is left.
    const QString left = QString::fromStdString(kalvren::core::FormatDecimalDown(float100_t("0.5") - *fee, 8)) + " ETH";
    EXPECT_TRUE(SpinUntil([&] { return Child<QLabel>(*dialog, "amount_available_label")->text() == left; }, 30s))
        << Child<QLabel>(*dialog, "amount_available_label")->text().toStdString() << " not " << left.toStdString();
}

// Five ether asked with one held: the page lowers the amount to the balance and says so, the
// account's build takes the fee off it, and the summary tells what the amount became, which is
// what the chain then pays.
TEST_F(EtherSendPeerTest, AnAmountAboveTheBalanceIsToldAsLoweredAndSentAsTheSummarySays)
{
    const std::string recipient = kalvren::test::Ganache::AccountAddress(6);
    const uint256_t before = stack_.Node().GetBalance(recipient);
    SendCoinsDialog* dialog = OpenWithData(*account_);
    ASSERT_TRUE(SpinUntil([&] { return Child<QLabel>(*dialog, "amount_available_label")->text() == "1 ETH"; }, 30s));
    Ask(*dialog, recipient, "5");
    EXPECT_EQ(Field(*dialog, "amount_coin_line_edit")->text(), "1");
    EXPECT_EQ(Child<QLabel>(*dialog, "amount_lowered_label")->text(),
        "5 ETH is more than the balance: the amount was lowered to the balance, 1 ETH (4 ETH less), and the network "
        "fee comes off it.");
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "summary_page"); }, 60s))
        << NotificationsText();
    const auto coins = [&](const char* name) {
        const QString tip = Child<QLabel>(*dialog, name)->toolTip();
        return kalvren::core::ParseDecimal(tip.section(' ', 0, 0).toStdString()).value_or(float100_t(-1));
    };
    const float100_t sent = coins("summary_coin_amount_label");
    const float100_t fee = coins("summary_coin_txfee_label");
    ASSERT_GT(fee, 0);
    EXPECT_EQ(sent + fee, 1);
    const QString sentText = SendCoinsDialog::DecimalToString(sent, 18);
    EXPECT_EQ(Child<QLabel>(*dialog, "summary_lowered_label")->text(),
        "Lowered from the 5 ETH asked to " + sentText + " ETH, the balance less the network fee: "
            + SendCoinsDialog::DecimalToString(5 - sent, 18) + " ETH less.");
    kalvren::test::ExpectScreenshot(*dialog, "summary-lowered", 0.05);
    QTest::mouseClick(Child<QPushButton>(*dialog, "summary_send_push_button"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "done_page"); }, 60s))
        << NotificationsText();
    const uint256_t paid = uint256_t(kalvren::core::FormatDecimal(sent * float100_t(kEther), 0));
    EXPECT_TRUE(SpinUntil([&] { return stack_.Node().GetBalance(recipient) == before + paid; }, 30s));
}

// The same account, its node reached through a relay that can lose the answers to broadcasts.
class EtherLostAnswerPeerTest : public kalvren::test::SendDialogFixture {
protected:
    EtherLostAnswerPeerTest()
    {
        observer_ = std::make_unique<kalvren::ethereum::EthereumObserver>(&relayed_);
        account_ = std::make_unique<kalvren::EthereumAccount>(Unit("ETH"), true, observer_.get(), stack_.Pool());
        observer_->Start();
        EXPECT_TRUE(SpinUntil(
            [&] {
                return observer_->GetConnectionState()
                    == kalvren::core::api::INetworkService::ConnectionState::Connected;
            },
            20s));
        kalvren::test::GanacheSigner bank(stack_.Node(), kalvren::test::Ganache::AccountSecret(0));
        bank.Receipt(bank.Call(account_->GetAddress(), "", 21000, dev::u256(kEther.str())));
    }
    ~EtherLostAnswerPeerTest() override
    {
        DeleteDialogs();
        account_.reset();
        observer_.reset();
    }

    kalvren::test::EthereumTestStack stack_;
    kalvren::test::NodeRelay relay_ { stack_.Node().Url() };
    kalvren::test::FixedConfigurator relayed_
        = kalvren::test::FixedConfigurator::WithEthereum(relay_.Url(), stack_.Explorer().Url(), "KEY");
    std::unique_ptr<kalvren::ethereum::EthereumObserver> observer_;
    std::unique_ptr<kalvren::EthereumAccount> account_;
};

// The node takes the broadcast but its answer is lost, and the transaction waits unmined: the
// dialog looks for it a while, then tells of the failure and stays on the summary. Once it is mined, "SEND" again
// broadcasts the very same bytes, nonce and all, which the node refuses, as the balance no longer
// pays for them: the dialog finds its transaction mined and shows the done page, and the
// recipient is paid once.
TEST_F(EtherLostAnswerPeerTest, ALostBroadcastAnswerIsRetriedWithTheSameTransaction)
{
    const std::string recipient = kalvren::test::Ganache::AccountAddress(8);
    const uint256_t before = stack_.Node().GetBalance(recipient);
    SendCoinsDialog* dialog = OpenWithData(*account_);
    ASSERT_TRUE(SpinUntil([&] { return Child<QLabel>(*dialog, "amount_available_label")->text() == "1 ETH"; }, 30s));
    Ask(*dialog, recipient, "0.5");
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "summary_page"); }, 60s))
        << NotificationsText();

    stack_.Node().Rpc("miner_stop");
    relay_.HoldBroadcastAnswers(true);
    notifications_.clear();
    QTest::mouseClick(Child<QPushButton>(*dialog, "summary_send_push_button"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return !notifications_.isEmpty(); }, 60s));
    relay_.HoldBroadcastAnswers(false);
    stack_.Node().Rpc("miner_start");
    EXPECT_EQ(Notifications().at(0).toStdString(), "Got error in send transaction: timeout");
    ASSERT_TRUE(SpinUntil([&] { return !Locked(*dialog); }, 5s));
    EXPECT_EQ(Page(*dialog), Child(*dialog, "summary_page"));

    notifications_.clear();
    QTest::mouseClick(Child<QPushButton>(*dialog, "summary_send_push_button"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "done_page") || !notifications_.isEmpty(); }, 60s));
    EXPECT_EQ(Page(*dialog), Child(*dialog, "done_page"))
        << NotificationsText();
    EXPECT_TRUE(Child<QLabel>(*dialog, "done_tx_info_label")->text().contains(">0.5</span> ETH sent to"));
    const std::vector<std::string> broadcasts = relay_.Broadcasts();
    ASSERT_EQ(broadcasts.size(), 2u);
    EXPECT_EQ(broadcasts[0], broadcasts[1]);
    EXPECT_EQ(stack_.Node().GetBalance(recipient), before + kEther / 2);
}

// The same over a token account: the tokens move, the fee is paid in Ether.
class TokenSendPeerTest : public kalvren::test::SendDialogFixture {
protected:
    TokenSendPeerTest()
    {
        stack_.MakeObserver(kalvren::test::EthereumTestStack::NodeTiming());
        account_ = std::make_unique<kalvren::ERC20Account>(
            Unit("USDT"), true, stack_.Observer(), token_.Address(), stack_.Pool());
        EXPECT_TRUE(stack_.StartObserver());
        kalvren::test::GanacheSigner bank(stack_.Node(), kalvren::test::Ganache::AccountSecret(0));
        bank.Receipt(bank.Call(account_->GetAddress(), "", 21000, dev::u256(kEther.str())));
        token_.SetBalance(account_->GetAddress(), 20000000);
    }
    ~TokenSendPeerTest() override
    {
        DeleteDialogs();
        EXPECT_TRUE(stack_.AwaitIdle());
        account_.reset();
    }

    kalvren::test::EthereumTestStack stack_;
    kalvren::test::TestToken token_ { stack_.Node() };
    std::unique_ptr<kalvren::ERC20Account> account_;
};

TEST_F(TokenSendPeerTest, TokensSentThroughTheDialogArrive)
{
    const std::string recipient = kalvren::test::Ganache::AccountAddress(6);
    SendCoinsDialog* dialog = OpenWithData(*account_);
    ASSERT_TRUE(SpinUntil([&] { return Child<QLabel>(*dialog, "amount_available_label")->text() == "20 USDT"; }, 30s))
        << Child<QLabel>(*dialog, "amount_available_label")->text().toStdString();
    Ask(*dialog, recipient, "12.5");
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "summary_page"); }, 60s))
        << NotificationsText();
    EXPECT_EQ(Child<QLabel>(*dialog, "summary_coin_amount_label")->text(), "12.5 USDT");
    EXPECT_TRUE(Child<QLabel>(*dialog, "summary_coin_txfee_label")->text().endsWith(" ETH"));
    QTest::mouseClick(Child<QPushButton>(*dialog, "summary_send_push_button"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "done_page"); }, 60s))
        << NotificationsText();
    EXPECT_TRUE(Child<QLabel>(*dialog, "done_tx_info_label")->text().contains(">12.5</span> USDT sent to"));
    EXPECT_TRUE(Child<QLabel>(*dialog, "done_tx_ref_label")->text().contains("https://sepolia.etherscan.io/tx/0x"));
    EXPECT_TRUE(SpinUntil([&] { return token_.BalanceOf(recipient) == 12500000; }, 30s));
    EXPECT_TRUE(SpinUntil([&] { return Child<QLabel>(*dialog, "amount_available_label")->text() == "7.5 USDT"; }, 30s))
        << Child<QLabel>(*dialog, "amount_available_label")->text().toStdString();
}

// What the account held changes behind the dialog's back, after its data was read: tokens moved
// away before "CONTINUE" are refused by the account when it builds, the Ether for the fee gone
// before "SEND" by the node when it is broadcast. Each refusal is shown in its own words, on the
// page the user was on, and no tokens move.
TEST_F(TokenSendPeerTest, BalancesGoneBehindTheDialogShowTheRefusalsTexts)
{
    const std::string recipient = kalvren::test::Ganache::AccountAddress(7);
    const struct {
        const char* name;
        bool beforeSend;
        std::function<void()> change;
        const char* page;
        std::string text;
    } cases[] = {
        { "tokens moved away", false, [&] { token_.SetBalance(account_->GetAddress(), 5000000); }, "amount_page",
            "insufficient funds" },
        { "no Ether left for the fee", true,
            [&] { stack_.Node().Rpc("evm_setAccountBalance", nlohmann::json::array({ account_->GetAddress(), "0x0" })); }, "summary_page",
            "Got error in send transaction: insufficient funds for gas * price + value" },
    };
    for (const auto& c : cases) {
        token_.SetBalance(account_->GetAddress(), 20000000);
        notifications_.clear();
        SendCoinsDialog* dialog = OpenWithData(*account_);
        ASSERT_TRUE(SpinUntil([&] { return Child<QLabel>(*dialog, "amount_available_label")->text() == "20 USDT"; }, 30s))
            << c.name;
        if (!c.beforeSend)
            c.change();
        Ask(*dialog, recipient, "12.5");
        if (c.beforeSend) {
            ASSERT_TRUE(SpinUntil([&] { return Page(*dialog) == Child(*dialog, "summary_page"); }, 60s))
                << c.name << ": " << NotificationsText();
            c.change();
            QTest::mouseClick(Child<QPushButton>(*dialog, "summary_send_push_button"), Qt::LeftButton);
        }
        ASSERT_TRUE(SpinUntil([&] { return !notifications_.isEmpty(); }, 60s)) << c.name;
        ASSERT_EQ(notifications_.size(), 1) << c.name;
        EXPECT_EQ(Notifications().at(0).toStdString(), c.text) << c.name;
        EXPECT_EQ(notifications_.at(0).at(0).value<Notification>().type, NotificationType::Error) << c.name;
        EXPECT_TRUE(SpinUntil([&] { return !Locked(*dialog); }, 5s)) << c.name;
        EXPECT_EQ(Page(*dialog), Child(*dialog, c.page)) << c.name;
        EXPECT_EQ(token_.BalanceOf(recipient), uint256_t(0)) << c.name;
        delete dialog;
    }
}

} // namespace ether_send_peer_test
