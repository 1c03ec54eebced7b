#pragma once

#include "currency/CurrencyUnit.h"
#include "orderservice/Order.h"

#include <QAbstractTableModel>

#include "common/Decimal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace kalvren::orderservice {
class OrderServiceClient;
}

namespace kalvren::models {

// The open orders of the order book as the exchange screens list them: a copy of the client's
// book without accepted and swapping orders, filtered by owner and optionally by trade pair,
// kept in the book's order or sorted by rate. Columns: what the user spends, an arrow, what the
// user receives, the rate, and a button ("Cancel" for the user's own orders, "SWAP" for
// others') whose look column 4 answers for the screens' button delegate.
//
// Every change of the client's book (a later pass of the event loop) and every trade pair
// brings the rows up to date: the orders that went are removed and the new ones inserted where
// they belong, each run of neighbouring rows at once, so that the rows that stay keep what the
// views hold for them (a model reset only when rows that stay change places); then one
// dataChanged from (0, 0) to the last cell, which the screens follow. On an empty table that
// dataChanged names the invalid indexes of cell (0, 0) and (0, 4), and it comes also when
// nothing changed.
//
// Sorting by rate shows the cheapest offer first when the user spends the pair's quote
// currency, the highest price first when the user sells its base currency, and keeps the
// book's order for a pair outside the pair table. Orders without a rate come last, and orders
// of equal rate, like those, stay in the book's order.
//
// Orders come from other users: an asset that names no known currency, or whose amount is no
// sound one ("null", not a number, negative, beyond what its chain can carry), shows an empty
// cell, and its order has no rate.
//
// Lives on the GUI thread, as the client does.
class OrdersTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum OrderOwnerFilter : std::int32_t { AllOrders = 0, OwnOrders = 1, OtherUsersOrders = 2 };
    // Any value but ClientOrder sorts by rate.
    enum SortMode : std::int32_t { ClientOrder = 0, ByRate = 1 };
    enum Column { SpendColumn = 0, ArrowColumn, ReceiveColumn, RateColumn, ButtonColumn, ColumnCount };
    // (currency the user spends, currency the user receives)
    using TradePair = std::pair<core::api::CurrencyUnit, core::api::CurrencyUnit>;

    // Empty until the client's next book change or the first SetTradePairFilter. Without a
    // client the table stays empty. The client must outlive the model.
    OrdersTableModel(const orderservice::OrderServiceClient* client, OrderOwnerFilter ownerFilter, SortMode sortMode,
        bool tradePairFilter, QObject* parent = nullptr);

    // Keeps the pair for the trade-pair filter and the sort, then rebuilds the rows before
    // returning. With the trade-pair filter on and no pair set, no order passes.
    void SetTradePairFilter(const TradePair& pair);

    // Copies the order of `row` into `order`; false, with `order` untouched, for a row the table
    // does not hold.
    bool GetOrderWithIndex(unsigned int row, orderservice::order::Order& order) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

public slots:
    // Rebuilds the rows from the client's book.
    void OnOrdersListChanged();

private:
    // What the table shows of an order's assets, worked out once for its amounts: reading them
    // takes 100-digit decimals, and every refresh sorts and every view asks again.
    struct OrderFigures {
        bool worked = false;
        orderservice::order::Asset alpha;
        orderservice::order::Asset beta;
        QString alphaText;
        QString betaText;
        std::optional<float100_t> rate;
        QString rateText;
    };

    // The figures of the order as it is now.
    const OrderFigures& FiguresOf(const orderservice::order::Order& order) const;
    // The client's orders that pass the filters, in the book's order.
    orderservice::order::Orders FilteredOrders() const;
    void SortOrders(orderservice::order::Orders& orders) const;
    // Removes and inserts rows until the table holds `next` (which it empties), announcing each
    // run; false, with the rows partly brought over, when rows that stay changed places or
    // `next` names an order twice.
    bool MoveRowsTo(orderservice::order::Orders& next);
    bool TradePairFilterPassed(const orderservice::order::Order& order) const;
    bool OrderOwnerFilterPassed(const std::string& makerId) const;
    bool IsOwnOrder(const orderservice::order::Order& order) const;
    QVariant GetDefaultCellValue(const QModelIndex& index, int role) const;
    QVariant GetDefaultHeaderCellValue(int role) const;
    QVariant ButtonData(const orderservice::order::Order& order, int row, int role) const;

    const orderservice::OrderServiceClient* m_client;
    const OrderOwnerFilter m_ownerFilter;
    const bool m_tradePairFilter;
    const SortMode m_sortMode;
    orderservice::order::Orders m_orders;
    // Matched against the orders' (alpha, beta) assets: kept swapped for own orders, whose
    // maker spends the beta asset.
    TradePair m_tradePair;
    // By order id, for orders of the client's book.
    mutable std::unordered_map<std::string, OrderFigures> m_figures;
};

} // namespace kalvren::models
