#include "models/OrdersTableModel.h"

#include "currency/CurrencyPair.h"
#include "models/OrderFigures.h"
#include "models/TableLook.h"
#include "style/SvgIcons.h"
#include "wallet/Background.h"
#include "wallet/OrderBook.h"

#include <QIcon>
#include <QSize>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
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

OrdersTableModel::OrdersTableModel(const wallet::OrderBook* book, wallet::Background& background,
    OrderOwnerFilter ownerFilter, SortMode sortMode, bool tradePairFilter, QObject* parent)
    : QAbstractTableModel(parent)
    , m_book(book)
    , m_background(background)
    , m_ownerFilter(ownerFilter)
    , m_tradePairFilter(tradePairFilter)
    , m_sortMode(sortMode)
    , m_arrow(kalvren::style::SvgIcon(QStringLiteral(":/res/svg/ui/right-arrow-checked.svg")))
{
    if (m_book != nullptr) {
        connect(m_book, &wallet::OrderBook::Changed, this,
            &OrdersTableModel::OnOrdersListChanged, Qt::QueuedConnection);
    }
}

void OrdersTableModel::SetTradePairFilter(const TradePair& pair)
{
    m_tradePair = m_ownerFilter == OwnOrders ? TradePair(pair.second, pair.first) : pair;
    Refresh();
}

bool OrdersTableModel::GetOrderWithIndex(unsigned int row, Order& order) const
{
    if (row >= m_rows.size())
        return false;
    order = m_rows[row]->order;
    return true;
}

QString OrdersTableModel::WidestText(Column column) const
{
    return column == SpendColumn || column == ReceiveColumn || column == RateColumn ? m_widest[column] : QString();
}

void OrdersTableModel::OnOrdersListChanged()
{
    Refresh();
}

void OrdersTableModel::Refresh()
{
    if (m_building != nullptr) {
        m_refreshAgain = true;
        return;
    }
    // The client's book is shared, not copied: filtering reads it where the rows are built.
    std::shared_ptr<const orderservice::order::Orders> book
        = m_book != nullptr ? m_book->SharedOrders() : std::make_shared<const orderservice::order::Orders>();
    const Filter filter = CurrentFilter();
    std::size_t passing = 0;
    for (const Order& order : *book) {
        if (Passes(order, filter) && ++passing > kInlineOrders)
            break;
    }
    if (passing <= kInlineOrders) {
        Apply(BuildRows(*book, filter, m_sortMode, m_tradePair, m_rowsById));
        return;
    }
    m_building = new QFutureWatcher<std::shared_ptr<Build>>(this);
    connect(m_building, &QFutureWatcherBase::finished, this, &OrdersTableModel::OnBuilt);
    m_building->setFuture(m_background.Run(
        [book, filter, sort = m_sortMode, pair = m_tradePair, known = m_rowsById]() mutable {
            auto build = std::make_shared<Build>(BuildRows(*book, filter, sort, pair, known));
            // Let go here, so that a book the client has replaced meanwhile is freed off the GUI thread.
            book.reset();
            return build;
        }));
}

void OrdersTableModel::OnBuilt()
{
    const std::shared_ptr<Build> build = m_building->result();
    m_building->deleteLater();
    m_building = nullptr;
    // Rows of a pair no longer asked for would only flash by; thousands of them are freed on a
    // pool thread. Either way the watcher's copy, freed with it on this thread, is left hollow.
    if (build->pair == m_tradePair)
        Apply(std::move(*build));
    else
        m_background.Run([unused = std::move(*build)]() mutable { unused = Build(); });
    if (std::exchange(m_refreshAgain, false))
        Refresh();
}

void OrdersTableModel::Apply(Build build)
{
    if (!MoveRowsTo(build.rows, *build.byId)) {
        beginResetModel();
        m_rows = std::move(build.rows);
        endResetModel();
    }
    // The previous rows that went are held by their index alone: thousands of orders to free, on
    // a pool thread.
    m_background.Run([previous = std::exchange(m_rowsById, std::move(build.byId))]() mutable { previous.reset(); });
    m_widest = std::move(build.widest);
    emit dataChanged(index(0, 0), index(std::max(rowCount(), 1) - 1, ColumnCount - 1), {});
}

OrdersTableModel::Build OrdersTableModel::BuildRows(const orderservice::order::Orders& book, const Filter& filter,
    SortMode sortMode, TradePair pair, const std::shared_ptr<const RowsById>& known)
{
    Build build;
    build.pair = std::move(pair);
    auto byId = std::make_shared<RowsById>();
    for (const Order& order : book) {
        if (!Passes(order, filter))
            continue;
        const auto kept = known->find(order.id);
        std::shared_ptr<const Row> row;
        if (kept != known->end() && kept->second->order == order) {
            row = kept->second;
        } else if (kept != known->end() && kept->second->order.alpha_asset == order.alpha_asset
            && kept->second->order.beta_asset == order.beta_asset) {
            row = std::make_shared<const Row>(Row { order, kept->second->figures });
        } else {
            OrderFigures figures;
            figures.alphaText = AssetAmountText(order.alpha_asset);
            figures.betaText = AssetAmountText(order.beta_asset);
            figures.rate = OrderRate(order);
            figures.rateText = OrderRateText(order, 6);
            row = std::make_shared<const Row>(Row { order, std::move(figures) });
        }
        byId->emplace(row->order.id, row);
        build.rows.push_back(std::move(row));
    }
    build.byId = std::move(byId);

    const auto roles = core::currencypair::GetRoles(
        build.pair.first.code.toStdString(), build.pair.second.code.toStdString());
    if (sortMode != ClientOrder && roles) {
        // Spending the quote currency buys the base one: the cheapest offer first. Selling the
        // base currency: the highest price first.
        const bool ascending
            = *roles == std::make_pair(core::currencypair::kQuoteRole, core::currencypair::kBaseRole);
        // A total order: the rated orders by rate, then those without one; equals keep their places.
        std::stable_sort(build.rows.begin(), build.rows.end(),
            [ascending](const std::shared_ptr<const Row>& a, const std::shared_ptr<const Row>& b) {
            const std::optional<float100_t>& left = a->figures.rate;
            const std::optional<float100_t>& right = b->figures.rate;
            if (!left || !right)
                return left.has_value() && !right.has_value();
            return ascending ? *left < *right : *right < *left;
        });
    }

    for (const std::shared_ptr<const Row>& row : build.rows) {
        for (int column : { SpendColumn, ReceiveColumn, RateColumn }) {
            const QString text = CellText(*row, column, filter.owner);
            if (text.size() > build.widest[column].size())
                build.widest[column] = text;
        }
    }
    return build;
}

QString OrdersTableModel::CellText(const Row& row, int column, OrderOwnerFilter ownerFilter)
{
    // What the user spends and receives: a taker pays the alpha asset, a maker the beta asset.
    const bool own = ownerFilter == OwnOrders;
    switch (column) {
    case SpendColumn:
        return ownerFilter == AllOrders ? QString() : own ? row.figures.betaText : row.figures.alphaText;
    case ReceiveColumn:
        return ownerFilter == AllOrders ? QString() : own ? row.figures.alphaText : row.figures.betaText;
    case RateColumn:
        return row.figures.rateText;
    default:
        return {};
    }
}

bool OrdersTableModel::MoveRowsTo(Rows& next, const RowsById& nextIds)
{
    // The index keeps one row per order.
    if (nextIds.size() != next.size())
        return false;
    // The rows that go, each run of neighbours at once, from the bottom up.
    for (int last = rowCount() - 1; last >= 0;) {
        if (nextIds.count(m_rows[static_cast<std::size_t>(last)]->order.id) != 0) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && nextIds.count(m_rows[static_cast<std::size_t>(first - 1)]->order.id) == 0)
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
    // The rows that stay must keep their order among the new ones; the new ones come in between.
    std::size_t kept = 0;
    for (const std::shared_ptr<const Row>& row : next) {
        if (kept < m_rows.size() && m_rows[kept]->order.id == row->order.id)
            ++kept;
    }
    if (kept != m_rows.size())
        return false;
    std::size_t at = 0;
    for (std::size_t from = 0; from < next.size();) {
        if (at < m_rows.size() && m_rows[at]->order.id == next[from]->order.id) {
            m_rows[at++] = std::move(next[from++]);
            continue;
        }
        std::size_t end = from;
        while (end < next.size() && !(at < m_rows.size() && m_rows[at]->order.id == next[end]->order.id))
            ++end;
        beginInsertRows(QModelIndex(), static_cast<int>(at), static_cast<int>(at + (end - from) - 1));
        m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(next.begin() + from),
            std::make_move_iterator(next.begin() + end));
        endInsertRows();
        at += end - from;
        from = end;
    }
    return true;
}

OrdersTableModel::Filter OrdersTableModel::CurrentFilter() const
{
    Filter filter;
    filter.owner = m_ownerFilter;
    // The book names makers by their public identity.
    if (m_book != nullptr)
        filter.ownId = m_book->OwnMakerId();
    filter.byPair = m_tradePairFilter;
    // Until a pair is set its units are the null unit, whose asset name "null" an order may carry too.
    static const core::api::CurrencyUnit kNoUnit;
    if (!(m_tradePair.first == kNoUnit || m_tradePair.second == kNoUnit))
        filter.assets = std::make_pair(
            m_tradePair.first.asset_name.toStdString(), m_tradePair.second.asset_name.toStdString());
    return filter;
}

bool OrdersTableModel::Passes(const Order& order, const Filter& filter)
{
    if (order.is_swapping || order.is_accepted)
        return false;
    if (filter.byPair
        && (!filter.assets || order.alpha_asset.name != filter.assets->first
            || order.beta_asset.name != filter.assets->second))
        return false;
    switch (filter.owner) {
    case AllOrders:
        return true;
    case OwnOrders:
        return order.maker.id == filter.ownId;
    case OtherUsersOrders:
        return order.maker.id != filter.ownId;
    }
    return false;
}

bool OrdersTableModel::IsOwnOrder(const Order& order) const
{
    return m_book != nullptr && m_book->IsOwnOrder(order.id);
}

int OrdersTableModel::rowCount(const QModelIndex& parent) const
{
    // A table: the cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int OrdersTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant OrdersTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    const Row& row = *m_rows[static_cast<std::size_t>(index.row())];
    if (index.column() == ButtonColumn)
        return ButtonData(row.order, index.row(), role);

    const QVariant common = GetDefaultCellValue(index, role);
    if (common.isValid())
        return common;
    if (index.column() == ArrowColumn)
        return role == Qt::DecorationRole ? m_arrow : QVariant();
    if (role != Qt::DisplayRole || (m_ownerFilter == AllOrders && index.column() != RateColumn))
        return {};
    return CellText(row, index.column(), m_ownerFilter);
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
