#include "models/OrdersTableModel.h"

#include "currency/CurrencyPair.h"
#include "models/OrderFigures.h"
#include "models/TableLook.h"
#include "orderservice/OrderServiceClient.h"

#include <QIcon>
#include <QSize>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kalvren::models {
namespace {

using orderservice::order::Order;

// The button's style sheet in the colours of a gradient: its top, and its bottom at rest, under
// the pointer and pressed (whose top is `pressedTop`).
QString ButtonStyle(const char* top, const char* bottom, const char* hoverBottom, const char* pressedTop,
    const char* pressedBottom)
{
    return QStringLiteral(
        "QPushButton {color: rgba(255, 255, 255, 255);background-color: qlineargradient(spread:pad, x1:0, y1:0, "
        "x2:0, y2:1, stop:0 %1, stop:1 %2);border-radius: 2px;}"
        "QPushButton:hover {color: rgba(255, 255, 255, 255);background-color: qlineargradient(spread:pad, x1:0, "
        "y1:0, x2:0, y2:1, stop:0 %1, stop:1 %3);border: 1 px solid rgba(255, 255, 255, 100);border-radius: 2px;"
        "border-width: 1px;border-style: solid;border-color: rgba(255, 255, 255, 100);}"
        "QPushButton:pressed {color: rgba(255, 255, 255, 255);background-color: qlineargradient(spread:pad, x1:0, "
        "y1:0, x2:0, y2:1, stop:0 %4, stop:1 %5);border-radius: 2px;padding-top: 1px;padding-left: 1px;}")
        .arg(top, bottom, hoverBottom, pressedTop, pressedBottom);
}

// Red: the user's own order, to cancel.
const QString& OwnOrderButtonStyle()
{
    static const QString style = ButtonStyle("#F24747", "#E12222", "#D12222", "#E24747", "#C12222");
    return style;
}

// Green: another user's order, to take.
const QString& OtherOrderButtonStyle()
{
    static const QString style = ButtonStyle("#07BC46", "#098735", "#097735", "#07AC46", "#096735");
    return style;
}

} // namespace

OrdersTableModel::OrdersTableModel(const orderservice::OrderServiceClient* client, OrderOwnerFilter ownerFilter,
    SortMode sortMode, bool tradePairFilter, QObject* parent)
    : QAbstractTableModel(parent)
    , m_client(client)
    , m_ownerFilter(ownerFilter)
    , m_tradePairFilter(tradePairFilter)
    , m_sortMode(sortMode)
{
    if (m_client != nullptr) {
        connect(m_client, &orderservice::OrderServiceClient::OrdersListChanged, this,
            &OrdersTableModel::OnOrdersListChanged, Qt::QueuedConnection);
    }
}

void OrdersTableModel::SetTradePairFilter(const TradePair& pair)
{
    m_tradePair = m_ownerFilter == OwnOrders ? TradePair(pair.second, pair.first) : pair;
    OnOrdersListChanged();
}

bool OrdersTableModel::GetOrderWithIndex(unsigned int row, Order& order) const
{
    if (row >= m_orders.size())
        return false;
    order = m_orders[row];
    return true;
}

void OrdersTableModel::OnOrdersListChanged()
{
    orderservice::order::Orders next = FilteredOrders();
    SortOrders(next);
    if (!MoveRowsTo(next)) {
        beginResetModel();
        m_orders = std::move(next);
        endResetModel();
    }
    // The figures of the orders that left the book go with them; another pair may show the others again.
    std::unordered_set<std::string> booked;
    if (m_client != nullptr) {
        for (const Order& order : m_client->GetOrders())
            booked.insert(order.id);
    }
    for (auto figures = m_figures.begin(); figures != m_figures.end();)
        figures = booked.count(figures->first) != 0 ? std::next(figures) : m_figures.erase(figures);
    emit dataChanged(index(0, 0), index(std::max(rowCount(), 1) - 1, ColumnCount - 1), {});
}

const OrdersTableModel::OrderFigures& OrdersTableModel::FiguresOf(const Order& order) const
{
    OrderFigures& figures = m_figures[order.id];
    if (!figures.worked || !(figures.alpha == order.alpha_asset) || !(figures.beta == order.beta_asset)) {
        figures.alpha = order.alpha_asset;
        figures.beta = order.beta_asset;
        figures.alphaText = AssetAmountText(order.alpha_asset);
        figures.betaText = AssetAmountText(order.beta_asset);
        figures.rate = OrderRate(order);
        figures.rateText = OrderRateText(order, 6);
        figures.worked = true;
    }
    return figures;
}

bool OrdersTableModel::MoveRowsTo(orderservice::order::Orders& next)
{
    std::unordered_set<std::string> nextIds;
    for (const Order& order : next) {
        if (!nextIds.insert(order.id).second)
            return false;
    }
    // The rows that go, each run of neighbours at once, from the bottom up.
    for (int last = rowCount() - 1; last >= 0;) {
        if (nextIds.count(m_orders[static_cast<std::size_t>(last)].id) != 0) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && nextIds.count(m_orders[static_cast<std::size_t>(first - 1)].id) == 0)
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        m_orders.erase(m_orders.begin() + first, m_orders.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
    // The rows that stay must keep their order among the new ones; the new ones come in between.
    std::size_t kept = 0;
    for (const Order& order : next) {
        if (kept < m_orders.size() && m_orders[kept].id == order.id)
            ++kept;
    }
    if (kept != m_orders.size())
        return false;
    std::size_t row = 0;
    for (std::size_t at = 0; at < next.size();) {
        if (row < m_orders.size() && m_orders[row].id == next[at].id) {
            m_orders[row++] = std::move(next[at++]);
            continue;
        }
        std::size_t end = at;
        while (end < next.size() && !(row < m_orders.size() && m_orders[row].id == next[end].id))
            ++end;
        beginInsertRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row + (end - at) - 1));
        m_orders.insert(m_orders.begin() + static_cast<std::ptrdiff_t>(row), std::make_move_iterator(next.begin() + at),
            std::make_move_iterator(next.begin() + end));
        endInsertRows();
        row += end - at;
        at = end;
    }
    return true;
}

orderservice::order::Orders OrdersTableModel::FilteredOrders() const
{
    orderservice::order::Orders orders;
    if (m_client == nullptr)
        return orders;
    for (const Order& order : m_client->GetOrders()) {
        if (OrderOwnerFilterPassed(order.maker.id) && TradePairFilterPassed(order) && !order.is_swapping
            && !order.is_accepted)
            orders.push_back(order);
    }
    return orders;
}

void OrdersTableModel::SortOrders(orderservice::order::Orders& orders) const
{
    if (m_sortMode == ClientOrder)
        return;
    const auto roles = core::currencypair::GetRoles(
        m_tradePair.first.code.toStdString(), m_tradePair.second.code.toStdString());
    if (!roles)
        return;
    // Spending the quote currency buys the base one: the cheapest offer first. Selling the
    // base currency: the highest price first.
    const bool ascending = *roles == std::make_pair(core::currencypair::kQuoteRole, core::currencypair::kBaseRole);

    struct Ranked {
        std::optional<float100_t> rate;
        Order order;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(orders.size());
    for (Order& order : orders) {
        std::optional<float100_t> rate = FiguresOf(order).rate;
        ranked.push_back({ std::move(rate), std::move(order) });
    }
    // A total order: the rated orders by rate, then those without one; equals keep their places.
    std::stable_sort(ranked.begin(), ranked.end(), [ascending](const Ranked& a, const Ranked& b) {
        if (!a.rate || !b.rate)
            return a.rate.has_value() && !b.rate.has_value();
        return ascending ? *a.rate < *b.rate : *b.rate < *a.rate;
    });
    orders.clear();
    for (Ranked& entry : ranked)
        orders.push_back(std::move(entry.order));
}

bool OrdersTableModel::TradePairFilterPassed(const Order& order) const
{
    if (!m_tradePairFilter)
        return true;
    // Until a pair is set its units are the null unit, whose asset name "null" an order may carry too.
    static const core::api::CurrencyUnit kNoUnit;
    if (m_tradePair.first == kNoUnit || m_tradePair.second == kNoUnit)
        return false;
    return QString::fromStdString(order.alpha_asset.name) == m_tradePair.first.asset_name
        && QString::fromStdString(order.beta_asset.name) == m_tradePair.second.asset_name;
}

bool OrdersTableModel::OrderOwnerFilterPassed(const std::string& makerId) const
{
    // The book names makers by their public identity, the client's network identity.
    switch (m_ownerFilter) {
    case AllOrders:
        return true;
    case OwnOrders:
        return makerId == m_client->NetworkIdentity().id;
    case OtherUsersOrders:
        return makerId != m_client->NetworkIdentity().id;
    }
    return false;
}

bool OrdersTableModel::IsOwnOrder(const Order& order) const
{
    return m_client != nullptr && m_client->IsMyOrder(order.id);
}

int OrdersTableModel::rowCount(const QModelIndex& parent) const
{
    // A table: the cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_orders.size());
}

int OrdersTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant OrdersTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    const Order& order = m_orders[static_cast<std::size_t>(index.row())];
    if (index.column() == ButtonColumn)
        return ButtonData(order, index.row(), role);

    const QVariant common = GetDefaultCellValue(index, role);
    if (common.isValid())
        return common;
    // What the user spends and receives: a taker pays the alpha asset, a maker the beta asset.
    const bool own = m_ownerFilter == OwnOrders;
    switch (index.column()) {
    case SpendColumn:
        if (role == Qt::DisplayRole && m_ownerFilter != AllOrders)
            return own ? FiguresOf(order).betaText : FiguresOf(order).alphaText;
        break;
    case ArrowColumn:
        if (role == Qt::DecorationRole)
            return QIcon(":/res/svg/ui/right-arrow-checked.svg");
        break;
    case ReceiveColumn:
        if (role == Qt::DisplayRole && m_ownerFilter != AllOrders)
            return own ? FiguresOf(order).alphaText : FiguresOf(order).betaText;
        break;
    case RateColumn:
        if (role == Qt::DisplayRole)
            return FiguresOf(order).rateText;
        break;
    default:
        break;
    }
    return {};
}

QVariant OrdersTableModel::ButtonData(const Order& order, int row, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        return IsOwnOrder(order) ? QStringLiteral("Cancel") : QStringLiteral("SWAP");
    case Qt::DecorationRole:
        return IsOwnOrder(order) ? OwnOrderButtonStyle() : OtherOrderButtonStyle();
    case Qt::EditRole:
        return true;
    case Qt::ToolTipRole:
        return QString("");
    case Qt::FontRole:
        return TableFont(QFont::Medium, 11);
    case Qt::BackgroundRole:
        return row % 2 == 0 ? QStringLiteral("QWidget {background-color: #393C43;}") : QString("");
    case Qt::SizeHintRole:
        return QSize(90, 24);
    default:
        return {};
    }
}

QVariant OrdersTableModel::GetDefaultCellValue(const QModelIndex& index, int role) const
{
    if (role == Qt::SizeHintRole)
        return index.column() == ArrowColumn ? QVariant(QSize(30, 15)) : QVariant();
    return DefaultCellValue(role, index.row(), index.column() == ArrowColumn);
}

QVariant OrdersTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical)
        return {};
    const QVariant common = GetDefaultHeaderCellValue(role);
    if (common.isValid())
        return common;
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case SpendColumn:
        return QStringLiteral("Spend:");
    case ReceiveColumn:
        return QStringLiteral("Receive:");
    case RateColumn:
        return QStringLiteral("Rate:");
    default:
        return {};
    }
}

QVariant OrdersTableModel::GetDefaultHeaderCellValue(int role) const
{
    switch (role) {
    case Qt::FontRole:
        return TableFont(QFont::Medium, 10);
    case Qt::ForegroundRole:
        return SolidBrush("#ffffff");
    case Qt::TextAlignmentRole:
        return kLeftCentred;
    default:
        return {};
    }
}

} // namespace kalvren::models
