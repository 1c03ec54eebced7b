#pragma once

#include "currency/CurrencyUnit.h"
#include "orderservice/Order.h"
#include "wallet/MarketInfo.h"
#include "wallet/WalletInterface.h"

#include <QString>
#include <QUuid>
#include <QWidget>

#include <deque>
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
namespace kalvren::core::api {
class Account;
}
namespace kalvren::exchange {
class PairPicker;
class PendingAnswers;
} // namespace kalvren::exchange
namespace kalvren::peertopeer::protocol {
class GenericP2pMessage;
class OrderConfirm;
enum OrderConfirmAction : int;
} // namespace kalvren::peertopeer::protocol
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
// The page also answers the takers' swap-ability requests for the user's own orders with the
// wallet's own check. Requests from anyone are bounded: one peer's repeated requests for one
// order share one check, few checks wait at once, and unanswered ones are dropped after a
// minute (exchange/PendingAnswers.h). A burst of requests is taken in a slice at a time between
// turns of the event loop, and beyond a few hundred waiting requests new ones are dropped
// unanswered (their takers give up after 30 seconds), so that no client can hold the screen.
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
    void OnBalanceUpdated(const kalvren::core::api::Account& account, const kalvren::core::api::Balance& balance);

    // The lists.
    void SetupTables();
    void OnOrdersTableModelDataChanged();
    void OnSwapsTableModelDataChanged();
    void OnFinishedSwapsTableModelDataChanged();
    void OnRevokeClicked(const QModelIndex& index);

    // Answering the takers (TradePageAnswers.cpp).
    void OnNewPointToPointMessage(const QString& peer, const kalvren::peertopeer::protocol::GenericP2pMessage& message);
    void OnOrderConfirm(const QString& peer, const kalvren::peertopeer::protocol::OrderConfirm& request);
    // Takes in the requests that came, a few milliseconds' worth per turn of the event loop.
    void TakeInRequests();
    // Answers one request of a taker, whose message id and order id the answer carries.
    void SendOrderConfirm(const QString& peer, kalvren::peertopeer::protocol::OrderConfirmAction action, bool success,
        const std::string& messageId, const std::string& orderId) const;
    // The answer to the check `id`, when a taker's request waits for it.
    void AnswerTaker(bool ok, const QUuid& id);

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
    std::unique_ptr<kalvren::exchange::PendingAnswers> m_pendingAnswers;
    // The takers' requests not taken in yet, oldest first, and the timer that takes them in.
    std::deque<std::pair<QString, std::unique_ptr<kalvren::peertopeer::protocol::OrderConfirm>>> m_incomingRequests;
    QTimer* const m_incomingTimer;
};
