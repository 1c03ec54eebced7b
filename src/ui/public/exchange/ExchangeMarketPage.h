#pragma once

#include "currency/CurrencyUnit.h"
#include "orderservice/Order.h"
#include "wallet/AcceptHandshakeInterface.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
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
// The SWAP button of an order starts the wallet's accept handshake
// (wallet/AcceptHandshakeInterface.h), under the busy overlay "Check swap ability ...": this
// user's check and the order's maker must both say yes within `answerWait` for the order to be
// accepted. A maker's refusal and the wait running out are told in a one-button question; the
// own wallet's refusal was told by its check; an accept that cannot go out because the order
// service is not connected is told as a warning. Every end of the handshake takes the overlay away.
//
// GUI thread only. `wallet` and `informer` must outlive the page; the models, delegates, views
// and the timer are its children.
class ExchangeMarketPage : public QWidget {
    Q_OBJECT

public:
    // How long the handshake waits for both answers.
    static constexpr std::chrono::milliseconds kSwapAbilityWait = kalvren::wallet::AcceptHandshakeInterface::kAnswerWait;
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
    // Tells how the handshake ended, and takes the overlay away unless another one runs.
    void OnAcceptEnded(kalvren::wallet::AcceptHandshakeInterface::Outcome outcome);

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
    // How long a handshake waits for both answers.
    const std::chrono::milliseconds m_answerWait;
    // Brings the rows in sight their buttons in the next turn of the event loop.
    QTimer* m_buttonsTimer;
    // The pair: paid on the left ("Have:"), received on the right ("Get:").
    kalvren::exchange::PairPicker* m_pairPicker = nullptr;
    kalvren::models::OrdersTableModel* m_ordersModel;
    kalvren::models::SwapsTableModel* m_swapsModel;
    kalvren::views::SwapsTableView* m_swapsView;
};
