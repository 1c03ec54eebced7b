#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class CurWalletWidget;
class Informer;
class QuotesManager;

namespace kalvren::wallet {
class WalletInterface;
}

namespace Ui {
class SideBar;
}

// The left column of the main window: the logo, a search field, the mode buttons "Wallet" and
// "Quotes", one account card per account of the wallet in a scrolling list, and the version.
// The search shows only the cards whose currency's name, asset name or code contains the
// trimmed text, ignoring case (all cards for an empty text). The mode buttons switch every
// card, shown or hidden, to wallet mode or to the expanded quote card. Each card names its
// account's server and marks a balance shown while the wallet cannot reach that server as the
// last known one; until an account's server first answers, its card shows the balance an
// earlier run kept (wallet/LastBalances.h), marked the same way. GUI thread only.
class SideBar : public QWidget {
    Q_OBJECT

public:
    // The wallet is read only here: one card per account, in the wallet's order. `quotes` and
    // `informer` are handed to the cards and must outlive the side bar.
    SideBar(const kalvren::wallet::WalletInterface* wallet, QuotesManager* quotes, Informer* informer, QWidget* parent);
    ~SideBar() override;

    // The cards in row order.
    const std::vector<CurWalletWidget*>& GetCards() const { return m_cards; }

    // Called when a card has switched its mode; the grid follows the cards' sizes by itself.
    void ResizeWallets();

private slots:
    void on_buttonWallet_clicked();
    void on_btnQuotes_clicked();
    void OnLineEditSearchTextChanged(const QString& text);

private:
    std::unique_ptr<Ui::SideBar> m_ui;
    std::vector<CurWalletWidget*> m_cards;
};
