#pragma once

#include "currency/CurrencyUnit.h"
#include "orderservice/Order.h"
#include "wallet/MarketInfo.h"
#include "wallet/WalletInterface.h"

#include <QString>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

class Informer;
class QLineEdit;
class QTimer;
class QuotesManager;

namespace kalvren::wallet {
class WalletInterface;
}
namespace kalvren::wallet {
class WalletAccount;
}
namespace kalvren::exchange {
class PairPicker;
}
namespace kalvren::models {
class OrdersTableModel;
class SwapsTableModel;
} // namespace kalvren::models
namespace kalvren::views {
class SwapsTableView;
}
namespace Ui {
class ExchangeTradePage;
}

// The maker's screen of the exchange. The user picks the currency to spend ("Swap:") and the
// one to get ("To:"), types both amounts and presses PLACE ORDER: the wallet checks that it can
// go through with the swap, the order goes to the book through the wallet's trading desk, and
// the page waits until the book shows it. While the user types the spend amount, the get amount
// follows the last market prices; the rate of the two amounts is shown beneath. Below the form
// the page lists the own swaps in progress, the own open orders (each with a button that asks
// to withdraw it: WantRevokeOrder) and the finished swaps.
//
// The wallet answers the takers' swap-ability requests for the user's own orders with its own
// check whatever page is shown (wallet/AcceptHandshakeInterface.h); the exchange screen tells
// the user of each one the wallet had to refuse.
//
// GUI thread only. `wallet`, `quotes` and `informer` must outlive the page; models, delegates,
// views and timers are its children. The wallet's answers, balances, fees and quotes arrive
// queued, as the amount fields' text changes do.
class ExchangeTradePage : public QWidget {
    Q_OBJECT

public:
    ExchangeTradePage(kalvren::wallet::WalletInterface* wallet, QuotesManager* quotes, Informer* informer, QWidget* parent = nullptr);
    ~ExchangeTradePage() override;

    // (the currency spent, the currency got); null units before the wallet has accounts.
    std::pair<kalvren::core::api::CurrencyUnit, kalvren::core::api::CurrencyUnit> GetTradePair() const;

signals:
    // The user asked to withdraw the own open order `orderId`.
    void WantRevokeOrder(const std::string& orderId);

protected:
    // Watches the amount fields: the focus takes a field's failed mark away.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Placing an order.
    void OnBtnPlaceOrderClicked();
    void OnWalletSwapAbilityChecked(bool ok, const QUuid& id);
    void OnOrderClientOrderCreated(const kalvren::orderservice::order::Order& order);
    void OnWaitCheckSwapAbilityTimerTimeout();
    void OnWaitOrderSendingTimerTimeout();
    kalvren::orderservice::order::Order CreateOrder() const;
    // Tells the user why the order was not placed, as a warning toast and in the log.
    void Warn(const QString& text) const;
    static void SetFailedStyle(bool failed, QLineEdit* field);

    // The pair, the balance and the fees.
    void SetupCurrencySwitchers();
    // Follows a new pair with the amount fields' digits and the book's filter.
    void OnPairChanged();
    void OnBalanceUpdated(const kalvren::wallet::WalletAccount& account, const kalvren::core::api::Balance& balance);

    // The lists.
    void SetupTables();
    void OnOrdersTableModelDataChanged();
    void OnSwapsTableModelDataChanged();
    void OnFinishedSwapsTableModelDataChanged();
    void OnRevokeClicked(const QModelIndex& index);

    // Market data and the rate (TradePageMarketData.cpp).
    void OnCurrencyMarketInfoTimerTimeout();
    void OnCurrencyMarketInfoReceived(const MarketInfo& info, const kalvren::core::api::CurrencyUnit& unit);
    // With `useCache`, takes in what the quotes manager holds; otherwise asks it anew.
    void RequestCurrencyMarketInfo(bool useCache);
    void OnSpendCountLineEditTextChanged();
    void OnSpendCountLineEditTextEdited();
    void OnGetCountLineEditTextChanged();
    void OnGetCountLineEditTextEdited();
    void OnCalculateRate();

    std::unique_ptr<Ui::ExchangeTradePage> m_ui;
    kalvren::wallet::WalletInterface* const m_wallet;
    QuotesManager* const m_quotes;
    Informer* const m_informer;
    // The pair: spent on the left, got on the right; and the wallet's currency units.
    kalvren::exchange::PairPicker* m_pairPicker = nullptr;
    kalvren::models::OrdersTableModel* m_ordersModel = nullptr;
    kalvren::models::SwapsTableModel* m_swapsModel = nullptr;
    kalvren::models::SwapsTableModel* m_finishedSwapsModel = nullptr;
    kalvren::views::SwapsTableView* m_swapsView = nullptr;
    kalvren::views::SwapsTableView* m_finishedSwapsView = nullptr;
    // The check of the order being placed; null when none runs.
    QUuid m_pendingCheckId;
    kalvren::orderservice::order::Order m_pendingOrder;
    // The currency whose balance the balance label is for: the spend currency's name.
    QString m_balanceCurrency;
    // Each bounds one wait of the place-order road; running while that wait lasts.
    QTimer* const m_swapAbilityTimer;
    QTimer* const m_orderSendingTimer;
    QTimer* const m_marketInfoTimer;
    // The last valid market data by currency code.
    std::unordered_map<std::string, std::pair<kalvren::core::api::CurrencyUnit, MarketInfo>> m_marketInfo;
    // The amount field the user typed in last; null before the first edit.
    QLineEdit* m_lastEditedAmount = nullptr;
};
