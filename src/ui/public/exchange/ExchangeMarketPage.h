#pragma once

#include "currency/CurrencyUnit.h"
#include "orderservice/Order.h"

#include <QString>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class Informer;
class QModelIndex;
class QTimer;

namespace kalvren::wallet {
class WalletInterface;
}
namespace kalvren::exchange {
class PairPicker;
}
namespace kalvren::models {
class OrdersTableModel;
class SwapsTableModel;
} // namespace kalvren::models
namespace kalvren::peertopeer::protocol {
class GenericP2pMessage;
class OrderConfirm;
} // namespace kalvren::peertopeer::protocol
namespace kalvren::views {
class SwapsTableView;
}
namespace Ui {
class ExchangeMarketPage;
}

// The taker's screen of the exchange: the user picks a pair ("Have:" pays, "Get:" receives),
// sees the other users' open orders for it (their alpha asset is what the taker pays, their
// beta asset what the taker receives) with the network fees of the pair, and below them the
// own swaps still running. Clicking the arrow between the pickers turns the pair round. An
// empty book says whether there are no orders or the order-book server cannot be reached.
//
// The SWAP button of an order starts the accept handshake, under the busy overlay "Check swap
// ability ...": the wallet's trading desk checks that this user can pay and receive (the one
// funds check of the accept), and an order confirmation asks the order's maker, through the
// peer-message provider, whether it still can. Only when both say yes within `answerWait` is
// the order handed to the desk, which accepts it on that check's pass while the book shows it
// as checked, remembering it first. A maker's refusal
// and the wait running out are told in a one-button question; the own wallet's refusal was
// told by its check; an accept that cannot go out because the order service is not connected
// is told as a warning. Every end of the handshake takes the overlay away. Answers are
// matched by the ids this page made, and the maker's only when its order's maker sent it;
// late, foreign and repeated answers change nothing.
//
// GUI thread only. `wallet` and `informer` must outlive the page; the models, delegates, views
// and the timers are its children.
class ExchangeMarketPage : public QWidget {
    Q_OBJECT

public:
    // How long the handshake waits for both answers.
    static constexpr std::chrono::milliseconds kSwapAbilityWait { 30000 };
    // The warning of an accept made while the order service is not connected.
    static constexpr const char* kAcceptNotSentText = "Failed to send an order accept to Order Service";

    ExchangeMarketPage(kalvren::wallet::WalletInterface* wallet, Informer* informer, QWidget* parent = nullptr,
        std::chrono::milliseconds answerWait = kSwapAbilityWait);
    ~ExchangeMarketPage() override;

    // Whether an accept handshake waits for its answers.
    bool IsCheckingSwapAbility() const;

    // (the currency paid, the currency received); null units before the wallet has accounts.
    const std::pair<kalvren::core::api::CurrencyUnit, kalvren::core::api::CurrencyUnit>& GetTradePair() const;

protected:
    // Watches the scroll area's view, whose size decides which rows are in sight.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The user chose `order` (copied when its button was clicked): starts the handshake unless
    // one runs.
    void OnOrderChosen(const kalvren::orderservice::order::Order& order);
    void OnNewPointToPointMessage(const QString& peer, const kalvren::peertopeer::protocol::GenericP2pMessage& message);
    void OnOrderConfirm(const QString& peer, const kalvren::peertopeer::protocol::OrderConfirm& confirm);
    void OnWalletSwapAbilityChecked(bool available, const QUuid& checkId);
    void OnWaitCheckSwapAbilityTimerTimeout();
    // Sends the maker of `order` an order confirmation request; its message id.
    QUuid SendOrderConfirm(const kalvren::orderservice::order::Order& order) const;
    // Decides once both answers are in: hands the order to the trading desk when both said yes.
    void WalletSwapAbilityCheck();
    // Stops the timer and forgets the handshake's ids, answers and order.
    void ForgetHandshake();
    // Hands the order to the trading desk, or warns when the order service is not connected.
    void Accept(const kalvren::orderservice::order::Order& order);

    void SetupCurrencySwitchers();
    // Follows a new pair with the book's filter.
    void OnPairChanged();
    // Shows the orders, or why there are none to show.
    void OnOrdersTableModelDataChanged();
    void OnSwapsTableModelDataChanged();
    // Gives the table the height of all its rows, and the rows in sight their buttons.
    void ShowEveryOrder();
    // Opens the buttons of a few rows in sight (or a screen's height around them) that have none,
    // and comes back in the next turn while others lack theirs.
    void ShowVisibleButtons();
    // Gives each text column the width of its longest text.
    void FitTextColumns();

    std::unique_ptr<Ui::ExchangeMarketPage> m_ui;
    kalvren::wallet::WalletInterface* m_wallet;
    Informer* m_informer;
    // Runs while a handshake waits for its answers, and only then.
    QTimer* m_waitTimer;
    // Brings the rows in sight their buttons in the next turn of the event loop.
    QTimer* m_buttonsTimer;
    // Null once the own wallet answered, or when no handshake runs.
    QUuid m_walletCheckId;
    // The order confirmation's message id; null once the maker answered, or when no handshake runs.
    QUuid m_confirmRequestId;
    bool m_ownResult = false;
    bool m_makerResult = false;
    // The order of the running handshake, as it was when its button was clicked.
    std::optional<kalvren::orderservice::order::Order> m_chosenOrder;
    // The pair: paid on the left ("Have:"), received on the right ("Get:").
    kalvren::exchange::PairPicker* m_pairPicker = nullptr;
    kalvren::models::OrdersTableModel* m_ordersModel;
    kalvren::models::SwapsTableModel* m_swapsModel;
    kalvren::views::SwapsTableView* m_swapsView;
};
