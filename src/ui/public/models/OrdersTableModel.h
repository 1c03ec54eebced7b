#pragma once

#include "currency/CurrencyUnit.h"
#include "orderservice/Order.h"

#include <QAbstractTableModel>
#include <QFutureWatcher>
#include <QIcon>

#include "common/Decimal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kalvren::wallet {
class Background;
class OrderBook;
}

namespace kalvren::models {

// The open orders of the order book as the exchange screens list them: a copy of the client's
// book without accepted and swapping orders, filtered by owner and optionally by trade pair,
// kept in the book's order or sorted by rate. Columns: what the user spends, an arrow, what the
// user receives, the rate, and a button ("Cancel" for the user's own orders, "SWAP" for
// others') whose look column 4 answers for the screens' button delegate.
//
// Every change of the client's book (a later pass of the event loop) and every trade pair
// brings the rows up to date from the client's shared copy of the book, which is never copied whole: the orders that went are removed and the new ones inserted where
// they belong, each run of neighbouring rows at once, so that the rows that stay keep what the
// views hold for them (a model reset only when rows that stay change places); then one
// dataChanged from (0, 0) to the last cell, which the screens follow. On an empty table that
// dataChanged names the invalid indexes of cell (0, 0) and (0, 4), and it comes also when
// nothing changed. Up to kInlineOrders orders passing the filters are worked out on the spot; a
// longer list (a book of thousands) is worked out on a pool thread while the GUI thread goes on,
// and its rows come in a later pass of the event loop, after those of the lists before it. Changes
// that come meanwhile are taken in together once it is done.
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
// Lives on the GUI thread, as the book does.
class OrdersTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum OrderOwnerFilter : std::int32_t { AllOrders = 0, OwnOrders = 1, OtherUsersOrders = 2 };
    // Any value but ClientOrder sorts by rate.
    enum SortMode : std::int32_t { ClientOrder = 0, ByRate = 1 };
    enum Column { SpendColumn = 0, ArrowColumn, ReceiveColumn, RateColumn, ButtonColumn, ColumnCount };
    // (currency the user spends, currency the user receives)
    using TradePair = std::pair<core::api::CurrencyUnit, core::api::CurrencyUnit>;

    // Orders worked out on the GUI thread; see the class comment.
    static constexpr std::size_t kInlineOrders = 256;

    // Empty until the book's next change or the first SetTradePairFilter. Without a book the
    // table stays empty. The book and `background`, where large books are worked out, must
    // outlive the model.
    OrdersTableModel(const wallet::OrderBook* book, wallet::Background& background,
        OrderOwnerFilter ownerFilter, SortMode sortMode, bool tradePairFilter, QObject* parent = nullptr);

    // Keeps the pair for the trade-pair filter and the sort, then brings the rows up to date: before
    // returning when the orders passing are few and nothing is being worked out. With the
    // trade-pair filter on and no pair set, no order passes.
    void SetTradePairFilter(const TradePair& pair);

    // Copies the order of `row` into `order`; false, with `order` untouched, for a row the table
    // does not hold.
    bool GetOrderWithIndex(unsigned int row, orderservice::order::Order& order) const;

    // The text with the most characters among the rows' cells of a text column (spend, receive,
    // rate), for sizing it without reading every cell; empty for the other columns.
    QString WidestText(Column column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

public slots:
    // Brings the rows up to date with the book.
    void OnOrdersListChanged();

private:
    // What the table shows of an order's assets, worked out once for its amounts: reading them
    // takes 100-digit decimals, and every refresh sorts and every view asks again.
    struct OrderFigures {
        QString alphaText;
        QString betaText;
        std::optional<float100_t> rate;
        QString rateText;
    };
    struct Row {
        orderservice::order::Order order;
        OrderFigures figures;
    };
    // Shared between builds, so that the rows of a long book move and stay at the cost of a pointer.
    using Rows = std::vector<std::shared_ptr<const Row>>;
    // The rows last built, by order id.
    using RowsById = std::unordered_map<std::string, std::shared_ptr<const Row>>;
    // The rows for a list of orders, and what the table needs to know of them.
    struct Build {
        Rows rows;
        std::shared_ptr<const RowsById> byId;
        std::array<QString, ColumnCount> widest;
        TradePair pair;
    };

    // What an order must be to get a row, as values of their own, so that it may be applied on
    // any thread.
    struct Filter {
        OrderOwnerFilter owner = AllOrders;
        // Our public identity, which the book names makers by.
        std::string ownId;
        bool byPair = false;
        // The (alpha, beta) asset names the trade-pair filter lets pass; none before a pair is set.
        std::optional<std::pair<std::string, std::string>> assets;
    };

    // Works out the rows of the orders of `book` that pass `filter`, in the book's order: the
    // figures, reused from the `known` row of an order with the same assets (whose row is reused
    // whole when the order is unchanged), the sort and the widest texts. Touches nothing of the
    // model, so that it may run on any thread.
    static Build BuildRows(const orderservice::order::Orders& book, const Filter& filter, SortMode sortMode,
        TradePair pair, const std::shared_ptr<const RowsById>& known);
    static QString CellText(const Row& row, int column, OrderOwnerFilter ownerFilter);
    // Starts bringing the rows up to date, or marks that it is needed once the running build is done.
    void Refresh();
    void OnBuilt();
    void Apply(Build build);
    Filter CurrentFilter() const;
    static bool Passes(const orderservice::order::Order& order, const Filter& filter);
    // Removes and inserts rows until the table holds `next` (which it empties; `nextIds` indexes
    // it), announcing each run; false, with the rows partly brought over, when rows that stay
    // changed places or `next` names an order twice.
    bool MoveRowsTo(Rows& next, const RowsById& nextIds);
    bool IsOwnOrder(const orderservice::order::Order& order) const;
    QVariant GetDefaultCellValue(const QModelIndex& index, int role) const;
    QVariant GetDefaultHeaderCellValue(int role) const;
    QVariant ButtonData(const orderservice::order::Order& order, int row, int role) const;

    const wallet::OrderBook* m_book;
    wallet::Background& m_background;
    const OrderOwnerFilter m_ownerFilter;
    const bool m_tradePairFilter;
    const SortMode m_sortMode;
    Rows m_rows;
    std::shared_ptr<const RowsById> m_rowsById = std::make_shared<RowsById>();
    std::array<QString, ColumnCount> m_widest;
    // The build running on a pool thread, if any, and whether the book or the pair changed since it started.
    QFutureWatcher<std::shared_ptr<Build>>* m_building = nullptr;
    bool m_refreshAgain = false;
    // One icon for every row: an icon renders its picture once and keeps it, a new one each time.
    const QIcon m_arrow;
    // Matched against the orders' (alpha, beta) assets: kept swapped for own orders, whose
    // maker spends the beta asset.
    TradePair m_tradePair;
};

} // namespace kalvren::models
