#include "models/TransactionsHistoryTableModel.h"

#include "models/TableLook.h"

#include "common/Log.h"
#include "currency/AmountText.h"
#include "currency/CurrencyCatalogue.h"
#include "currency/CurrencyIdentifiers.h"
#include "wallet/Background.h"
#include "wallet/StoredHistory.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletInterface.h"

#include <QDateTime>
#include <QIcon>
#include <QRegularExpression>
#include <QSize>
#include <QTimer>

#include <algorithm>
#include <set>

namespace kalvren::models {

namespace {


// Whole coins in decimal, as the accounts write them; anything else is not shown.
bool IsDecimalAmount(const std::string& amount)
{
    static const QRegularExpression kDecimal("^[0-9]+(\\.[0-9]+)?$");
    return kDecimal.match(QString::fromStdString(amount)).hasMatch();
}

// What the row shows as its amount, in whole coins: for a sent entry the amount and its fee,
// which together left the wallet; nothing when the entry's amount, fee or currency cannot be
// shown.
std::optional<std::string> ShownAmount(const core::AddressHistoryEntry& entry)
{
    const core::api::CurrencyUnit* unit = core::GetCurrencyUnitFromCode(entry.currency_name);
    if (!IsDecimalAmount(entry.amount) || unit == nullptr)
        return std::nullopt;
    if (!entry.direction || !entry.fee || *entry.fee == "0")
        return entry.amount;
    if (!IsDecimalAmount(*entry.fee))
        return std::nullopt;
    const std::optional<uint256_t> left = core::LeftBaseUnits(entry, static_cast<unsigned>(unit->decimals));
    if (!left)
        return std::nullopt;
    return core::FormatAmount(*left, *unit, -1);
}

// The distinct addresses in order of first appearance; a comma before each one after the
// first, unless the text so far ends with a blank (after a contract label).
QString CounterpartAddresses(const std::optional<std::vector<std::string>>& addresses)
{
    if (!addresses)
        return QString();
    std::set<std::string> seen;
    std::string text;
    for (const std::string& address : *addresses) {
        if (!seen.insert(address).second)
            continue;
        if (!text.empty() && text.back() != ' ')
            text += ',';
        text += address;
    }
    return QString::fromStdString(text);
}

// The icon file of the currency; empty for none.
QString CurrencyIconPath(const std::string& currency)
{
    const core::api::CurrencyUnit* unit = core::GetCurrencyUnitFromCode(currency);
    return unit == nullptr ? QString() : core::GetCurrencyIcon(*unit);
}

// The words of the contract labels in the address column, which name no address.
bool IsLabelWord(const QString& word)
{
    static const std::set<QString> kWords { "+", "Contract", "consumption:", "creation:" };
    return kWords.count(word) != 0;
}

// Runs on a pool thread.
std::shared_ptr<HistoryRows> ReadStoredRows(const wallet::StoredHistory& history)
{
    std::optional<core::AddressHistory> stored = history.Read();
    if (!stored)
        return nullptr;
    auto rows = std::make_shared<HistoryRows>();
    rows->Merge(std::move(*stored));
    rows->Sort();
    return rows;
}

} // namespace

TransactionsHistoryTableModel::TransactionsHistoryTableModel(const wallet::WalletInterface* wallet, QObject* parent)
    : TransactionsHistoryTableModel(wallet->GetAccounts(), wallet->GetStoredHistory(), wallet->GetBackground(), parent)
{
}

TransactionsHistoryTableModel::TransactionsHistoryTableModel(
    const std::vector<wallet::WalletAccount*>& accounts, const wallet::StoredHistory& stored,
    wallet::Background& background, QObject* parent)
    : QAbstractTableModel(parent)
    , m_stored(stored)
    , m_background(background)
    , m_nextAnnounced(new QTimer(this))
{
    qRegisterMetaType<core::AddressHistory>("kalvren::core::AddressHistory");
    m_nextAnnounced->setSingleShot(true);
    m_nextAnnounced->setInterval(0);
    connect(m_nextAnnounced, &QTimer::timeout, this, &TransactionsHistoryTableModel::MergeNextAnnounced);
    for (const wallet::WalletAccount* account : accounts) {
        connect(account, &wallet::WalletAccount::HistoryUpdated, this, &TransactionsHistoryTableModel::OnAnnounced,
            Qt::QueuedConnection);
    }
    connect(&m_load, &QFutureWatcherBase::finished, this, &TransactionsHistoryTableModel::OnLoaded);
    // At once, not after this turn: the read runs beside the rest of the window's construction.
    LoadFromDatabase();
}

// The watcher goes with the model; a read still running ends on its own and nobody takes its
// result.
TransactionsHistoryTableModel::~TransactionsHistoryTableModel() = default;

void TransactionsHistoryTableModel::LoadFromDatabase()
{
    // The stored history is the wallet's and outlives a read that outlives the model.
    m_load.setFuture(m_background.Run([stored = &m_stored] { return ReadStoredRows(*stored); }));
}

void TransactionsHistoryTableModel::OnLoaded()
{
    std::shared_ptr<HistoryRows> stored = m_load.result();
    if (!stored)
        return;
    // An announcement that came during the read is as new as the stored row or newer.
    if (m_rows.Empty()) {
        m_rows = std::move(*stored);
        ShowMerged(m_rows.Size());
        return;
    }
    const std::size_t added = m_rows.MergeKeepingKnown(std::move(*stored));
    m_rows.Sort();
    ShowMerged(added);
}

void TransactionsHistoryTableModel::OnHistoryUpdated(const core::AddressHistory& history)
{
    const std::size_t added = m_rows.Merge(history);
    m_rows.Sort();
    ShowMerged(added);
}

void TransactionsHistoryTableModel::OnAnnounced(const core::AddressHistory& history)
{
    m_announced.push_back(history);
    m_nextAnnounced->start();
}

void TransactionsHistoryTableModel::MergeNextAnnounced()
{
    if (m_announced.empty())
        return;
    const core::AddressHistory history = std::move(m_announced.front());
    m_announced.pop_front();
    OnHistoryUpdated(history);
    if (!m_announced.empty())
        m_nextAnnounced->start();
}

void TransactionsHistoryTableModel::ShowMerged(std::size_t added)
{
    if (added > 0) {
        beginInsertRows(QModelIndex(), m_rowCount, m_rowCount + static_cast<int>(added) - 1);
        m_rowCount += static_cast<int>(added);
        endInsertRows();
    }
    // A table without rows has no cells to name.
    if (m_rowCount > 0)
        emit dataChanged(index(0, 0), index(m_rowCount - 1, ColumnCount - 1), {});
}

int TransactionsHistoryTableModel::rowCount(const QModelIndex& parent) const
{
    // A table: the cells have no children.
    return parent.isValid() ? 0 : m_rowCount;
}

int TransactionsHistoryTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TransactionsHistoryTableModel::headerData(int, Qt::Orientation, int) const
{
    return {};
}

int TransactionsHistoryTableModel::WidestRow(Column column) const
{
    if (m_rowCount == 0)
        return -1;
    if (column == TimeColumn) {
        // Every date has the same form, longer than the words of an entry not mined.
        for (int row = 0; row < m_rowCount; ++row) {
            if (m_rows.At(static_cast<std::size_t>(row)).timestamp > 0)
                return row;
        }
        return 0;
    }
    if (column != AmountColumn)
        return -1;
    int widest = -1;
    int widestLength = -1;
    for (int row = 0; row < m_rowCount; ++row) {
        const core::AddressHistoryEntry& entry = m_rows.At(static_cast<std::size_t>(row));
        // Only a row that may beat the widest so far has its text made: the text, when shown,
        // is the amount (with the fee added: a digit more at most), a blank and the currency.
        const std::size_t digits = std::max(entry.amount.size(), entry.fee.value_or("").size()) + 1;
        const std::size_t bound = digits + 1 + entry.currency_name.size();
        if (static_cast<int>(bound) <= widestLength)
            continue;
        const int length = static_cast<int>(ColumnData(entry, column, Qt::DisplayRole).toString().size());
        if (length > widestLength) {
            widest = row;
            widestLength = length;
        }
    }
    return widest;
}

std::optional<core::AddressHistoryEntry> TransactionsHistoryTableModel::GetElementByIndex(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_rows.Size())
        return std::nullopt;
    return m_rows.At(static_cast<std::size_t>(row));
}

QVariant TransactionsHistoryTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const QVariant common = GetDefaultCellValue(index, role);
    if (common.isValid())
        return common;
    return ColumnData(m_rows.At(static_cast<std::size_t>(index.row())), index.column(), role);
}

QVariant TransactionsHistoryTableModel::Icon(const QString& path) const
{
    if (path.isEmpty())
        return {};
    auto known = m_icons.find(path);
    if (known == m_icons.end())
        known = m_icons.insert(path, QIcon(path));
    return *known;
}

QVariant TransactionsHistoryTableModel::ColumnData(const core::AddressHistoryEntry& entry, int column, int role) const
{
    const bool text = role == Qt::DisplayRole || role == Qt::ToolTipRole;
    switch (column) {
    case DirectionColumn:
        if (role == Qt::DecorationRole)
            return Icon(entry.direction ? QStringLiteral(":/res/svg/ui/minus.svg") : QStringLiteral(":/res/svg/ui/plus.svg"));
        break;
    case CurrencyColumn:
        if (role == Qt::DecorationRole)
            return Icon(CurrencyIconPath(entry.currency_name));
        break;
    case AmountColumn:
        if (text) {
            const std::optional<std::string> shown = ShownAmount(entry);
            if (!shown)
                return QString("");
            const std::string code = " " + entry.currency_name;
            // The tip tells the amount from the fee that the cell adds up.
            if (role == Qt::ToolTipRole && *shown != entry.amount)
                return QString::fromStdString(entry.amount + code + " + fee " + *entry.fee + code);
            return QString::fromStdString(*shown + code);
        }
        break;
    case AddressColumn:
        if (text)
            return CounterpartAddresses(entry.direction ? entry.to : entry.from);
        break;
    case TimeColumn:
        if (role == Qt::DisplayRole) {
            if (entry.timestamp <= 0)
                return QString("Not mined");
            return QDateTime::fromSecsSinceEpoch(entry.timestamp).toString("dd.MM.yyyy hh:mm");
        }
        break;
    case StatusColumn:
        if (role == Qt::DecorationRole)
            return Icon(entry.mined ? QStringLiteral(":/res/svg/ui/green-flag.svg")
                                    : QStringLiteral(":/res/svg/ui/red-flag.svg"));
        break;
    default:
        break;
    }
    return {};
}

QVariant TransactionsHistoryTableModel::GetDefaultCellValue(const QModelIndex& index, int role) const
{
    if (role != Qt::SizeHintRole)
        return DefaultCellValue(role, index.row(), index.column() == CurrencyColumn);
    if (index.column() == DirectionColumn || index.column() == StatusColumn)
        return QSize(15, 15);
    if (index.column() == CurrencyColumn)
        return QSize(20, 20);
    return {};
}

std::optional<TransactionsHistoryTableModel::MetaInfo> TransactionsHistoryTableModel::GetMetaInfo(
    const QModelIndex& index, MetaDataType type) const
{
    const std::optional<core::AddressHistoryEntry> entry = GetElementByIndex(index.row());
    if (type == MetaDataType::Amount) {
        MetaInfo info { type, {} };
        if (entry)
            info.pairs.emplace_back("amount", ShownAmount(*entry).value_or(""));
        return info;
    }
    const QVariant display = data(index, Qt::DisplayRole);
    if (!display.canConvert<QString>())
        return std::nullopt;
    MetaInfo info { type, {} };
    if (entry)
        info.pairs.emplace_back("txid", entry->tx_hash);
    for (const QString& part : display.toString().split(' ')) {
        const QString word = part.trimmed();
        if (!IsLabelWord(word))
            info.pairs.emplace_back("address", word.toStdString());
    }
    return info;
}

} // namespace kalvren::models
