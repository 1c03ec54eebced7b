#pragma once

#include "common/Decimal.h"
#include "currency/CurrencyUnit.h"
#include "wallet/MarketInfo.h"
#include "wallet/WalletInterface.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class Informer;
class QuotesManager;

namespace kalvren::wallet {
class WalletAccount;
}

namespace Ui {
class CurWalletWidget;
}

// One account's card in the side bar: the currency's icon, name, balance and code, the
// shortened receiving address, and below them a lower area that the mode chooses. In wallet
// mode the balance shows with up to 6 places (its tool tip with all the unit's places) and the
// lower area holds the control row, whose buttons open the deposit dialog, ask the account for
// its balance and open the send dialog. In the quote modes the balance label shows the
// currency's last price in US dollars, the code label "$", and the lower area a quote card.
// GUI thread only.
class CurWalletWidget : public QWidget {
    Q_OBJECT

public:
    enum Mode : std::int32_t {
        // The control row.
        WalletMode = 0,
        // The deposit dialog is open; afterwards the card behaves as in wallet mode.
        DepositMode = 1,
        // The collapsed quote card.
        QuotesCollapsedMode = 2,
        // The expanded quote card with its chart.
        QuotesExpandedMode = 3,
    };

    // `unit` is the account's own currency unit. `account`, `quotes`, `informer` and
    // `background` (where the send dialog works) are not owned and must outlive the card; the
    // dialogs lock the window `informer` is bound to.
    CurWalletWidget(kalvren::wallet::WalletAccount* account, const kalvren::core::api::CurrencyUnit& unit,
        QuotesManager* quotes, Informer* informer, kalvren::wallet::Background& background, QWidget* parent);
    ~CurWalletWidget() override;

    Mode GetMode() const { return m_mode; }
    // The account's currency unit.
    const kalvren::core::api::CurrencyUnit& GetCurrencyUnit() const;

    // Replaces the lower area with the mode's content (also when the mode is the current one);
    // the deposit mode instead runs the deposit dialog and returns when it is closed.
    void SwitchMode(Mode mode);
    // Rewrites the balance label and its tool tip from the stored balance or price.
    void updateBalanceLabel();
    // The account's server as the user knows it ("Bitcoin server 127.0.0.1:50001"), named by
    // the send dialog when it cannot be reached.
    void SetServerName(const QString& server) { m_server = server; }
    // Whether that server is out of reach now: meanwhile a balance shown is marked as the last
    // known one, by a "last known" mark beside the address and in its tool tip.
    void ShowServerUnreachable(bool unreachable);
    // The balance an earlier run showed last (base units, as wallet/ShownBalance.h gives it):
    // shown, marked as the last known one, until the account announces its balance. Nothing
    // changes once a balance was announced.
    void ShowKeptBalance(const float100_t& baseUnits);
    // Takes the last element of a valid answer's prices as the last price, when `unit` equals
    // the account's unit.
    void OnQuotesUpdated(const MarketInfo& info, const kalvren::core::api::CurrencyUnit& unit);

signals:
    // Emitted at the end of every mode switch.
    void NeedResize();
    // The user asked for the account's fresh data.
    void RefreshAsked();

public slots:
    void OnBalanceUpdated(const kalvren::core::api::Balance& balance);
    // Shows `address` as it is in the address label.
    void OnAccountAddressChanged(const QString& address);
    // Runs the send dialog for the account.
    void OnSendButtonClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The currency's name, cut short to the room the balance and code leave it.
    void ShowName();
    void ClearLowerArea();
    void PutInLowerArea(QWidget* content);
    // Puts a quote card in the lower area; its button switches to `onClick`.
    template <typename QuoteCard> void ShowQuoteCard(QuoteCard* card, Mode onClick);
    void FollowQuotes();
    void TakeCachedPrice();
    void OpenDeposit();

    std::unique_ptr<Ui::CurWalletWidget> m_ui;
    kalvren::wallet::WalletAccount* const m_account;
    QuotesManager* const m_quotes;
    Informer* const m_informer;
    kalvren::wallet::Background& m_background;
    QString m_server;
    bool m_serverUnreachable = false;
    // In whole coins; empty until the first balance arrives or a kept one is shown.
    std::optional<float100_t> m_balance;
    // m_balance is what an earlier run kept: no balance was announced yet.
    bool m_balanceOfEarlierRun = false;
    // In US dollars.
    // Unknown until the quotes service answered.
    std::optional<double> m_lastPrice;
    Mode m_mode = WalletMode;
};
