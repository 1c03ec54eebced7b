#include "models/SwapsTableModel.h"

#include "models/TableLook.h"

#include "common/Log.h"
#include "currency/AmountText.h"
#include "currency/BaseUnits.h"
#include "currency/CurrencyCatalogue.h"
#include "currency/CurrencyPair.h"
#include "wallet/Background.h"
#include "wallet/SwapFeed.h"

#include <QMetaType>
#include <QSize>
#include <QTimer>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kalvren::models {

namespace {

using peertopeer::Swap;

constexpr const char* kArrow = ":/res/svg/ui/right-arrow-checked.svg";

// An asset's amount as base units of its currency, with the unit; nothing for an asset no
// catalogue unit carries and for an amount that is not a plain decimal within 256 bits.
std::optional<std::pair<uint256_t, const core::api::CurrencyUnit*>> AssetAmount(const orderservice::order::Asset& asset)
{
    const core::api::CurrencyUnit* unit = core::GetCurrencyUnitFromAssetName(asset.name);
    if (unit == nullptr || unit->scale == 0)
        return std::nullopt;
    const auto amount = ParseBaseUnits(asset.nominal_amount, static_cast<unsigned>(unit->decimals));
    if (!amount)
        return std::nullopt;
    return std::make_pair(*amount, unit);
}

// "0.015 BTC": the amount with its unit's decimals, trailing zeros cut, and the unit's code.
QString AmountText(const orderservice::order::Asset& asset)
{
    const auto amount = AssetAmount(asset);
    if (!amount)
        return {};
    return QString::fromStdString(core::FormatAmount(amount->first, *amount->second, -1)) + ' ' + amount->second->code;
}

// Only amounts that are amounts make a rate, so no text of the book can make it huge.
QString RateText(const Swap& swap)
{
    if (!AssetAmount(swap.alpha_asset) || !AssetAmount(swap.beta_asset))
        return {};
    return QString::fromStdString(core::currencypair::GetOrderExchangeRateString(swap, 6));
}

// The state as the list shows it: a swap not started yet reads as waiting, not as "None".
QString StateText(const Swap& swap)
{
    if (swap.state == Swap::State::None)
        return QStringLiteral("Waiting to start");
    return QString::fromStdString(swap.GetStateString());
}

// A step that failed and the error state read in the failure colour of the step log.
bool ShowsFailure(const Swap& swap)
{
    switch (swap.state) {
    case Swap::State::DeployFailed:
    case Swap::State::FundFailed:
    case Swap::State::RedeemFailed:
    case Swap::State::RefundFailed:
    case Swap::State::Error:
        return true;
    default:
        return false;
    }
}

constexpr const char* kFailureColour = "#E83232";

// A model's load task: its own copies of the swaps of the read that pass `filter`, each on the
// heap here, so that the GUI thread only moves pointers, and the ids of the others; null when
// none could be read.
template <typename Loaded>
Loaded CopyStoredSwaps(const std::shared_ptr<const std::vector<Swap>>& stored, SwapsTableModel::Filter filter)
{
    if (!stored)
        return nullptr;
    auto loaded = std::make_shared<typename Loaded::element_type>();
    for (const Swap& swap : *stored) {
        if (SwapsTableModel::IsFilteredPassed(filter, swap))
            loaded->passing.push_back(std::make_unique<Swap>(swap));
        else
            loaded->others.push_back(swap.id);
    }
    return loaded;
}

// What a read found; null when none could be read.
std::shared_ptr<const std::vector<Swap>> ResultOf(const std::shared_future<peertopeer::StoredSwapsRead>& read)
{
    try {
        return read.get().swaps;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

SwapsTableModel::SwapsTableModel(const wallet::SwapFeed& feed, Filter filter, QObject* parent)
    : QAbstractTableModel(parent), m_filter(filter), m_feed(feed), m_background(feed.GetBackground())
{
    qRegisterMetaType<std::vector<peertopeer::Swap>>("std::vector<kalvren::peertopeer::Swap>");
    qRegisterMetaType<std::vector<peertopeer::SwapLog>>("std::vector<kalvren::peertopeer::SwapLog>");
    qRegisterMetaType<peertopeer::Swap>("kalvren::peertopeer::Swap");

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

const peertopeer::Swap& SwapsTableModel::GetSwapWithIndex(int row) const
{
    return *m_rows[static_cast<std::size_t>(row)].swap;
}

QModelIndex SwapsTableModel::FindIndexByOrderId(const std::string& orderId) const
{
    const auto found = m_rowOf.find(orderId);
    return found == m_rowOf.end() ? QModelIndex() : index(found->second, 0);
}

bool SwapsTableModel::IsFilteredPassed(Filter filter, const peertopeer::Swap& swap)
{
    switch (filter) {
    case AllSwaps:
        return true;
    case SwapsInProgress:
        return !swap.IsFinishedState();
    case FinishedSwaps:
        return swap.IsFinishedState();
    }
    return false;
}

void SwapsTableModel::OnSwapUpdated(const peertopeer::Swap& swap)
{
    if (m_loading)
        m_announcedDuringLoad.insert(swap.id);
    const bool passes = IsFilteredPassed(m_filter, swap);
    auto merged = std::make_unique<peertopeer::Swap>(swap);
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

void SwapsTableModel::OnSwapsUpdated(const std::vector<peertopeer::Swap>& swaps)
{
    std::vector<SwapPtr> copies;
    copies.reserve(swaps.size());
    for (const peertopeer::Swap& swap : swaps)
        copies.push_back(std::make_unique<peertopeer::Swap>(swap));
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
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(swaps.size()) - 1);
    for (SwapPtr& swap : swaps) {
        m_rowOf.emplace(swap->id, rowCount());
        m_rows.push_back(Row { std::move(swap), false, QSize() });
    }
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
    const Swap& swap = *m_rows[static_cast<std::size_t>(index.row())].swap;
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

QVariant SwapsTableModel::ColumnValue(const peertopeer::Swap& swap, int column, int role) const
{
    const bool taker = swap.role == Swap::Role::Taker;
    const bool maker = swap.role == Swap::Role::Maker;
    if (column == ArrowColumn)
        return role == Qt::DecorationRole ? QVariant(QString(kArrow)) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    switch (column) {
    case SpendColumn:
        if (taker || maker)
            return AmountText(taker ? swap.alpha_asset : swap.beta_asset);
        return {};
    case ReceiveColumn:
        if (taker || maker)
            return AmountText(taker ? swap.beta_asset : swap.alpha_asset);
        return {};
    case RateColumn:
        return RateText(swap);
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
