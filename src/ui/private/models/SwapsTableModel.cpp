#include "models/SwapsTableModel.h"

#include "models/TableLook.h"

#include "common/Log.h"
#include "currency/AmountText.h"
#include "wallet/Background.h"
#include "wallet/SwapFeed.h"

#include <QDateTime>
#include <QMetaType>
#include <QSize>
#include <QTimer>

#include <algorithm>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace kalvren::models {

namespace {

using wallet::SwapRow;
using State = peertopeer::SwapState;

constexpr const char* kArrow = ":/res/svg/ui/right-arrow-checked.svg";

// "0.015 BTC": the amount with its unit's decimals, trailing zeros cut, and the unit's code.
QString AmountText(const wallet::SwapSideRow& side)
{
    if (!side.amount)
        return {};
    return QString::fromStdString(core::FormatAmount(side.amount->base_units, side.amount->unit, -1)) + ' '
        + side.amount->unit.code;
}

// The state as the list shows it: a swap not started yet reads as waiting, not as "None", and
// one that waits on the other party says for what.
QString StateText(const SwapRow& swap)
{
    switch (swap.awaited) {
    case peertopeer::PeerAwaited::Funding: return SwapsTableModel::tr("Waiting for the other party to fund");
    case peertopeer::PeerAwaited::FundingCheck:
        return SwapsTableModel::tr("Waiting for the other party to check our funding");
    case peertopeer::PeerAwaited::RedeemAllowed:
        return SwapsTableModel::tr("Waiting for the other party to allow the redeem");
    case peertopeer::PeerAwaited::Redeem: return SwapsTableModel::tr("Waiting for the other party to redeem");
    case peertopeer::PeerAwaited::Nothing: break;
    }
    if (swap.state == State::None)
        return QStringLiteral("Waiting to start");
    const QString state = QString::fromStdString(peertopeer::StateText(swap.state));
    // A finished swap says when it ended, as the history's rows do.
    if (peertopeer::IsFinished(swap.state) && !swap.logs.empty() && swap.logs.back().GetTimestamp().isValid())
        return state + QLatin1Char(' ') + swap.logs.back().GetTimestamp().toString("dd.MM.yyyy hh:mm");
    return state;
}

// When a swap's last step was logged: a finished swap's end.
QDateTime LastLogged(const SwapRow& swap)
{
    return swap.logs.empty() ? QDateTime() : swap.logs.back().GetTimestamp();
}

// A step that failed and the error state read in the failure colour of the step log.
bool ShowsFailure(const SwapRow& swap)
{
    switch (swap.state) {
    case State::DeployFailed:
    case State::FundFailed:
    case State::RedeemFailed:
    case State::RefundFailed:
    case State::Error:
        return true;
    default:
        return false;
    }
}

constexpr const char* kFailureColour = "#E83232";

// A model's load task: its own copies of the rows of the read that pass `filter`, each on the
// heap here, so that the GUI thread only moves pointers, and the ids of the others; null when
// none could be read.
template <typename Loaded>
Loaded CopyStoredSwaps(const wallet::SwapFeed::StoredRows& stored, SwapsTableModel::Filter filter)
{
    if (!stored)
        return nullptr;
    auto loaded = std::make_shared<typename Loaded::element_type>();
    for (const SwapRow& swap : *stored) {
        if (SwapsTableModel::IsFilteredPassed(filter, swap))
            loaded->passing.push_back(std::make_unique<SwapRow>(swap));
        else
            loaded->others.push_back(swap.id);
    }
    // The finished swaps go in by when they ended, each on top of those before it, so that the
    // list shows the latest first (the later stored first among those that ended together).
    if (filter == SwapsTableModel::FinishedSwaps) {
        std::stable_sort(loaded->passing.begin(), loaded->passing.end(),
            [](const auto& left, const auto& right) { return LastLogged(*left) < LastLogged(*right); });
    }
    return loaded;
}

// What a read found; null when none could be read.
wallet::SwapFeed::StoredRows ResultOf(const std::shared_future<wallet::SwapFeed::StoredRows>& read)
{
    try {
        return read.get();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

SwapsTableModel::SwapsTableModel(const wallet::SwapFeed& feed, Filter filter, QObject* parent)
    : QAbstractTableModel(parent), m_filter(filter), m_feed(feed), m_background(feed.GetBackground())
{
    qRegisterMetaType<std::vector<peertopeer::SwapLog>>("std::vector<kalvren::peertopeer::SwapLog>");
    qRegisterMetaType<SwapRow>("kalvren::wallet::SwapRow");

    connect(&feed, &wallet::SwapFeed::SwapUpdated, this, &SwapsTableModel::OnSwapUpdated,
        Qt::QueuedConnection);
    connect(&m_load, &QFutureWatcher<Loaded>::finished, this, &SwapsTableModel::OnLoadFinished);
    // The lists made with the wallet take the processor's read, which runs now; the others load
    // together, in the next turn.
    if (feed.ReadUnderWay())
        LoadFromDatabase();
    else
        QTimer::singleShot(0, this, &SwapsTableModel::LoadFromDatabase);
}

SwapsTableModel::~SwapsTableModel() = default;

void SwapsTableModel::LoadFromDatabase()
{
    // The task holds nothing of the model: its result reaches the model through the watcher.
    m_announcedDuringLoad.clear();
    m_loading = true;
    // The model follows the feed since it was made, so the read misses none of the changes
    // announced after it.
    m_load.setFuture(m_background.Run(
        [read = m_feed.Read(), filter = m_filter] { return CopyStoredSwaps<Loaded>(ResultOf(read), filter); }));
}

void SwapsTableModel::OnLoadFinished()
{
    m_loading = false;
    const std::unordered_set<std::string> announced = std::exchange(m_announcedDuringLoad, {});
    const Loaded loaded = m_load.result();
    if (!loaded)
        return;
    const auto isAnnounced = [&announced](const SwapPtr& swap) { return announced.count(swap->id) > 0; };
    loaded->passing.erase(std::remove_if(loaded->passing.begin(), loaded->passing.end(), isAnnounced), loaded->passing.end());
    for (const std::string& id : loaded->others) {
        const auto found = m_rowOf.find(id);
        if (found != m_rowOf.end() && announced.count(id) == 0)
            RemoveRow(found->second);
    }
    // Moved: nothing else holds the list.
    MergeSwaps(std::move(loaded->passing));
    emit SwapsUpdated();
}

const SwapRow& SwapsTableModel::GetSwapWithIndex(int row) const
{
    return *m_rows[static_cast<std::size_t>(row)].swap;
}

QModelIndex SwapsTableModel::FindIndexByOrderId(const std::string& orderId) const
{
    const auto found = m_rowOf.find(orderId);
    return found == m_rowOf.end() ? QModelIndex() : index(found->second, 0);
}

bool SwapsTableModel::IsFilteredPassed(Filter filter, const SwapRow& swap)
{
    switch (filter) {
    case AllSwaps:
        return true;
    case SwapsInProgress:
        return !peertopeer::IsFinished(swap.state);
    case FinishedSwaps:
        return peertopeer::IsFinished(swap.state);
    }
    return false;
}

void SwapsTableModel::OnSwapUpdated(const SwapRow& swap)
{
    if (m_loading)
        m_announcedDuringLoad.insert(swap.id);
    const bool passes = IsFilteredPassed(m_filter, swap);
    auto merged = std::make_unique<SwapRow>(swap);
    switch (MergeIntoRow(merged, passes)) {
    case Merge::NoRow: {
        if (!passes)
            return;
        std::vector<SwapPtr> appended;
        appended.push_back(std::move(merged));
        AppendRows(std::move(appended));
        break;
    }
    case Merge::Replaced:
        break;
    case Merge::Removed:
        AnnounceAllRows();
        return;
    }
    const QModelIndex changed = FindIndexByOrderId(swap.id);
    emit dataChanged(changed, changed, {});
}

void SwapsTableModel::OnSwapsUpdated(const std::vector<SwapRow>& swaps)
{
    std::vector<SwapPtr> copies;
    copies.reserve(swaps.size());
    for (const SwapRow& swap : swaps)
        copies.push_back(std::make_unique<SwapRow>(swap));
    MergeSwaps(std::move(copies));
}

void SwapsTableModel::MergeSwaps(std::vector<SwapPtr> swaps)
{
    // New rows go in together, as one block at the end.
    std::vector<SwapPtr> appended;
    appended.reserve(swaps.size());
    std::unordered_set<std::string> appendedIds;
    for (SwapPtr& swap : swaps) {
        // A swap listed twice: the first one needs its row to be merged into.
        if (appendedIds.count(swap->id) > 0) {
            AppendRows(std::exchange(appended, {}));
            appendedIds.clear();
        }
        const bool passes = IsFilteredPassed(m_filter, *swap);
        if (MergeIntoRow(swap, passes) == Merge::NoRow && passes) {
            appendedIds.insert(swap->id);
            appended.push_back(std::move(swap));
        }
    }
    AppendRows(std::move(appended));
    AnnounceAllRows();
}

SwapsTableModel::Merge SwapsTableModel::MergeIntoRow(SwapPtr& swap, bool passes)
{
    const auto found = m_rowOf.find(swap->id);
    if (found == m_rowOf.end())
        return Merge::NoRow;
    if (!passes) {
        RemoveRow(found->second);
        return Merge::Removed;
    }
    m_rows[static_cast<std::size_t>(found->second)].swap = std::move(swap);
    return Merge::Replaced;
}

void SwapsTableModel::AppendRows(std::vector<SwapPtr> swaps)
{
    if (swaps.empty())
        return;
    if (m_filter == FinishedSwaps) {
        PrependRows(std::move(swaps));
        return;
    }
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(swaps.size()) - 1);
    for (SwapPtr& swap : swaps) {
        m_rowOf.emplace(swap->id, rowCount());
        m_rows.push_back(Row { std::move(swap), false, QSize() });
    }
    endInsertRows();
}

void SwapsTableModel::PrependRows(std::vector<SwapPtr> swaps)
{
    // The newest given last: it takes the top row.
    const int count = static_cast<int>(swaps.size());
    beginInsertRows(QModelIndex(), 0, count - 1);
    for (auto& [id, row] : m_rowOf)
        row += count;
    std::vector<Row> rows;
    rows.reserve(m_rows.size() + swaps.size());
    for (auto swap = swaps.rbegin(); swap != swaps.rend(); ++swap) {
        m_rowOf[(*swap)->id] = static_cast<int>(rows.size());
        rows.push_back(Row { std::move(*swap), false, QSize() });
    }
    std::move(m_rows.begin(), m_rows.end(), std::back_inserter(rows));
    m_rows = std::move(rows);
    endInsertRows();
}

void SwapsTableModel::RemoveRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    m_rowOf.erase(m_rows[static_cast<std::size_t>(row)].swap->id);
    m_rows.erase(m_rows.begin() + row);
    for (auto later = m_rows.begin() + row; later != m_rows.end(); ++later)
        --m_rowOf[later->swap->id];
    endRemoveRows();
}

void SwapsTableModel::AnnounceAllRows()
{
    // An empty model has no cell to name.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {});
}

bool SwapsTableModel::IsCell(const QModelIndex& index) const
{
    return index.model() == this && index.row() >= 0 && index.row() < rowCount() && index.column() >= 0
        && index.column() <= kLastColumn;
}

QModelIndex SwapsTableModel::index(int row, int column, const QModelIndex&) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column > kLastColumn)
        return {};
    return createIndex(row, column);
}

int SwapsTableModel::rowCount(const QModelIndex& parent) const
{
    // A table: the cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int SwapsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant SwapsTableModel::data(const QModelIndex& index, int role) const
{
    if (!IsCell(index))
        return {};
    const SwapRow& swap = *m_rows[static_cast<std::size_t>(index.row())].swap;
    if (role == Qt::ForegroundRole && index.column() == StateColumn && ShowsFailure(swap))
        return SolidBrush(kFailureColour);
    const QVariant common = GetDefaultDataByRole(index, role);
    if (common.isValid())
        return common;
    const QVariant user = GetUserDataByRole(index, role);
    if (user.isValid() || role >= Qt::UserRole)
        return user;
    return ColumnValue(swap, index.column(), role);
}

QVariant SwapsTableModel::GetDefaultDataByRole(const QModelIndex& index, int role) const
{
    if (role == Qt::SizeHintRole)
        return index.column() == ArrowColumn ? QVariant(QSize(30, 15)) : QVariant();
    return DefaultCellValue(role, index.row(), index.column() == ArrowColumn);
}

QVariant SwapsTableModel::GetUserDataByRole(const QModelIndex& index, int role) const
{
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case OrderIdRole:
        return QString::fromStdString(row.swap->id);
    case LogsRole:
        return QVariant::fromValue(row.swap->logs);
    case ExpandedRole:
        return row.expanded;
    case RowSizeRole:
        return row.size;
    default:
        return {};
    }
}

QVariant SwapsTableModel::ColumnValue(const SwapRow& swap, int column, int role) const
{
    const bool taker = swap.role == peertopeer::SwapRole::Taker;
    const bool maker = swap.role == peertopeer::SwapRole::Maker;
    if (column == ArrowColumn)
        return role == Qt::DecorationRole ? QVariant(QString(kArrow)) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    switch (column) {
    case SpendColumn:
        if (taker || maker)
            return AmountText(taker ? swap.alpha : swap.beta);
        return {};
    case ReceiveColumn:
        if (taker || maker)
            return AmountText(taker ? swap.beta : swap.alpha);
        return {};
    case RateColumn:
        return QString::fromStdString(swap.rate);
    case StateColumn:
        return StateText(swap);
    default:
        return {};
    }
}

bool SwapsTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!IsCell(index) || (role != ExpandedRole && role != RowSizeRole))
        return false;
    Row& row = m_rows[static_cast<std::size_t>(index.row())];
    if (role == ExpandedRole)
        row.expanded = value.toBool();
    else
        row.size = value.toSize();
    const QModelIndex changed = this->index(index.row(), 0);
    emit dataChanged(changed, changed, { role });
    return true;
}

QVariant SwapsTableModel::headerData(int, Qt::Orientation, int) const
{
    return {};
}

Qt::ItemFlags SwapsTableModel::flags(const QModelIndex& index) const
{
    if (!IsCell(index) || index.column() >= columnCount())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

} // namespace kalvren::models
