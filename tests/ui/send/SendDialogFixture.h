#pragma once

#include "accounts/BitcoinAccount.h"
#include "accounts/ERC20Account.h"
#include "accounts/EthereumAccount.h"
#include "cache/GlobalCache.h"
#include "common/ThreadPool.h"
#include "currency/Catalogues.h"
#include "electrum/ElectrumObserver.h"
#include "ethereum/EthereumObserver.h"
#include "informer/Informer.h"
#include "informer/LockScreen.h"
#include "keys/KeyGenerator.h"
#include "send/SendCoinsDialog.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/ProgramStores.h"
#include "support/ScreenBackground.h"
#include "support/Screenshot.h"
#include "support/TestQuotesServer.h"
#include "wallet/QuotesManager.h"
#include "wallet/WalletAccount.h"
#include "widgets/InputLineEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>

namespace kalvren::test {

using namespace std::chrono_literals;
using widgets::SendCoinsDialog;

// The dialog with its task runner in reach, to keep a task of any kind running.
class BusyDialog : public SendCoinsDialog {
public:
    using SendCoinsDialog::SendCoinsDialog;
    using SendCoinsDialog::IsTaskRunning;
    using SendCoinsDialog::StartTask;
    using SendCoinsDialog::Task;

    // Starts a task of `kind` that runs until `gate` opens.
    bool Hold(Task kind, const std::shared_future<void>& gate)
    {
        return StartTask(kind, [gate] { gate.wait(); });
    }
};

// A send dialog's world: the wallet's three accounts on the test network (and a Bitcoin
// account of a regtest chain), never connected, so the dialog sees only what the test puts in
// the value cache; a quotes manager whose service is a local stand-in that answers nothing
// useful, so prices come only from the answers the test announces; and a notification channel
// of its own.
class SendDialogFixture : public ScreenTest {
protected:
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        qRegisterMetaType<Notification>();
        InitKeys();
    }

    static void InitKeys() { ASSERT_TRUE(KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x42))); }

    // For a test whose chain is its own but whose sending address is every test's: the stores go
    // with what this process remembers of the last test's chain (the nonces it sent there, which
    // would leave a gap on this one), and the keys come back.
    static void RestartStoresWithKeys()
    {
        RestartProgramStores();
        InitKeys();
    }

    // Every value a dialog reads from the value cache starts out unknown. A dialog builds from
    // them, so an earlier test's would become this test's inputs: the unspent outputs, fee and
    // nonces of another test's chain, spent or unknown on this one's.
    SendDialogFixture()
    {
        for (const char* key : { "Account::BTC::Balance", "Account::BTC::NetworkFee", "Account::BTC::UTXO",
                 "Account::ETH::Balance", "Account::ETH::NetworkFee", "Account::ETH::NonceUnconfirmed",
                 "Account::ETH::NonceConfirmed", "Account::ETH::ERC20::Balance", "Account::ETH::ERC20::NetworkFee" })
            core::cache::GlobalCache::SetValueImpl(QVariant(), key);
    }

    ~SendDialogFixture() override { DeleteDialogs(); }

    // Deletes the dialogs that have not deleted themselves (closed ones go with deleteLater),
    // each once its tasks have ended. A fixture whose accounts are its own calls it before they
    // go: a dialog's tasks use its account until then.
    void DeleteDialogs()
    {
        for (const auto& dialog : dialogs_)
            delete dialog.data();
        dialogs_.clear();
    }

    static const core::api::CurrencyUnit& Unit(const char* code)
    {
        for (const auto& unit : core::catalogue::Testnet()) {
            if (unit.code == code)
                return unit;
        }
        throw std::invalid_argument(code);
    }

    // The screens' handle of `account`, as the wallet hands it out; the fixture's.
    wallet::WalletAccount* Handle(core::api::Account& account)
    {
        auto& handle = handles_[&account];
        if (!handle)
            handle = std::make_unique<wallet::WalletAccount>(account);
        return handle.get();
    }

    // A dialog for `account`, deleted at the end of the test unless it deleted itself; Open
    // shows it.
    template <typename Dialog = SendCoinsDialog> Dialog* Make(core::api::Account& account)
    {
        auto* dialog = new Dialog(Handle(account), &quotes_, &informer_, screens_.background, nullptr);
        dialogs_.append(dialog);
        return dialog;
    }
    template <typename Dialog = SendCoinsDialog> Dialog* Open(core::api::Account& account)
    {
        Dialog* dialog = Make<Dialog>(account);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        // Made the active window directly: without a window manager nothing activates it.
        QApplication::setActiveWindow(dialog);
        return dialog;
    }

    // What the account has cached as its balance, in base units.
    static void CacheBalance(const char* key, const char* confirmed, const char* unconfirmed)
    {
        core::cache::GlobalCache::SetValueImpl(
            QVariant::fromValue(core::api::Balance { uint256_t(confirmed), int256_t(unconfirmed) }), key);
    }

    // Opens the dialog and waits for its first account data to unlock it.
    template <typename Dialog = SendCoinsDialog> Dialog* OpenWithData(core::api::Account& account)
    {
        Dialog* dialog = Open<Dialog>(account);
        EXPECT_TRUE(SpinUntil([&] { return !Locked(*dialog); }, 10s)) << "still loading";
        return dialog;
    }

    // A valid quotes answer with the given last price, as the quotes manager announces it.
    void AnnouncePrice(const core::api::CurrencyUnit& unit, double price)
    {
        MarketInfo info;
        info.market_cap = 1e9;
        info.volume = 1e6;
        info.last_price = price;
        info.prices = { price };
        emit quotes_.QuotesRequestComplete(info, unit);
        TurnEventLoop();
    }

    template <typename T = QWidget> static T* Child(const QWidget& dialog, const char* name)
    {
        T* child = dialog.findChild<T*>(name);
        EXPECT_TRUE(child) << name;
        return child;
    }
    static widgets::InputLineEdit* Field(const QWidget& dialog, const char* name)
    {
        return Child<widgets::InputLineEdit>(dialog, name);
    }
    static LockScreen* Overlay(const QWidget& dialog) { return dialog.findChild<LockScreen*>(); }
    static bool Locked(const QWidget& dialog)
    {
        return Overlay(dialog)->isVisibleTo(&dialog) && !Child(dialog, "steps_stacked_widget")->isEnabled();
    }

    // Replaces the field's text the way a user does: select all, then type over it, or
    // delete it when there are no keys.
    static void Retype(QLineEdit* field, const QString& keys)
    {
        field->setFocus();
        field->selectAll();
        if (keys.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, keys);
    }

    // Types over the field's text and leaves the field, as the user finishes an amount.
    static void Enter(QLineEdit* field, const QString& keys)
    {
        Retype(field, keys);
        field->clearFocus();
    }

    static QWidget* Page(const QWidget& dialog)
    {
        return Child<QStackedWidget>(dialog, "steps_stacked_widget")->currentWidget();
    }

    // Fills in the amount page (the address pasted, the amount typed) and asks for the summary.
    static void Ask(SendCoinsDialog& dialog, const std::string& address, const QString& amount)
    {
        QApplication::clipboard()->setText(QString::fromStdString(address));
        auto* field = Field(dialog, "amount_address_line_edit");
        field->setFocus();
        field->selectAll();
        QTest::keySequence(field, QKeySequence::Paste);
        Retype(Field(dialog, "amount_coin_line_edit"), amount);
        QTest::mouseClick(Child<QPushButton>(dialog, "amount_continue_push_button"), Qt::LeftButton);
    }

    std::vector<QString> Notifications() const
    {
        std::vector<QString> texts;
        for (const auto& arguments : notifications_)
            texts.push_back(arguments.at(0).value<Notification>().text);
        return texts;
    }
    // Every notification's text in one line, for the message of a failed check.
    std::string NotificationsText() const
    {
        std::string texts;
        for (const auto& text : Notifications())
            texts += text.toStdString() + "; ";
        return texts;
    }

    FixedConfigurator configurator_ = FixedConfigurator::WithBitcoinNode(QUrl("tcp://127.0.0.1:1"));
    electrum::ElectrumObserver electrum_ { &configurator_, "bitcoin" };
    ethereum::EthereumObserver ethereum_ { &configurator_ };
    thread_pool pool_ { 2 };
    BitcoinAccount bitcoin_ { Unit("BTC"), true, &electrum_, pool_ };
    EthereumAccount ether_ { Unit("ETH"), true, &ethereum_, pool_ };
    ERC20Account tether_ { Unit("USDT"), true, &ethereum_, "0xde709f2102306220921060314715629080e2fb77", pool_ };
    // Made by Handle; they go before the accounts.
    std::map<const core::api::Account*, std::unique_ptr<wallet::WalletAccount>> handles_;
    // The dialogs' tasks, which wait on the accounts' own.
    ScreenBackground screens_;
    TestQuotesServer quotesServer_;
    QuotesManager quotes_ { quotesServer_.Services() };
    Informer informer_;
    QSignalSpy notifications_ { &informer_, &Informer::newMessage };
    QList<QPointer<SendCoinsDialog>> dialogs_;
};

} // namespace kalvren::test
