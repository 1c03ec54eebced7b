#pragma once

#include "currency/CurrencyUnit.h"
#include "currency/FeeInfo.h"

#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Informer;
class QModelIndex;

namespace kalvren {
class Wallet;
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
// own swaps still running. Clicking the arrow between the pickers turns the pair round.
//
// GUI thread only. `wallet` and `informer` must outlive the page; the models, delegates and
// views are its children.
class ExchangeMarketPage : public QWidget {
    Q_OBJECT

public:
    ExchangeMarketPage(kalvren::Wallet* wallet, Informer* informer, QWidget* parent = nullptr);
    ~ExchangeMarketPage() override;

    // (the currency paid, the currency received); null units before the wallet has accounts.
    const std::pair<kalvren::core::api::CurrencyUnit, kalvren::core::api::CurrencyUnit>& GetTradePair() const
    {
        return m_pair;
    }

protected:
    // Watches the arrow: a press turns the pair round, entering and leaving set the pointer.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetupCurrencySwitchers();
    // Follows a change of either picker: the Have side, the Get side without the Have
    // currency, the book's filter and the fee labels.
    void OnCurrencyComboBoxChanged();
    void SwapCurrenciesWidgets();
    void OnFeeUpdated(const kalvren::core::FeeInfo& fee);
    void UpdateNetworkFeeLabels();
    void OnOrdersTableModelDataChanged();
    void OnSwapsTableModelDataChanged();
    // Gives every order its button and the table the height of all its rows.
    void ShowEveryOrder();

    std::unique_ptr<Ui::ExchangeMarketPage> m_ui;
    kalvren::Wallet* m_wallet;
    std::pair<kalvren::core::api::CurrencyUnit, kalvren::core::api::CurrencyUnit> m_pair;
    std::vector<kalvren::core::api::CurrencyUnit> m_units;
    // The latest fees by currency code.
    std::map<QString, kalvren::core::FeeInfo> m_fees;
    kalvren::models::OrdersTableModel* m_ordersModel;
    kalvren::models::SwapsTableModel* m_swapsModel;
    kalvren::views::SwapsTableView* m_swapsView;
};
