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
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QSize>
#include <QSvgRenderer>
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

// The words of the labels in the address column, which name no address.
bool IsLabelWord(const QString& word)
{
    static const std::set<QString> kWords = [] {
        std::set<QString> words { "+" };
        for (const char* marker : { core::kContractCreationMarker, core::kContractConsumptionMarker,
                 core::kTokenApprovalMarker, core::kTokenTransferMarker }) {
            for (const QString& part : QString(marker).split(' ', Qt::SkipEmptyParts))
                words.insert(part);
        }
        return words;
    }();
    return kWords.count(word) != 0;
}

// The icon files of the direction and status columns.
QString DirectionIconPath(bool sent)
{
    return sent ? QStringLiteral(":/res/svg/ui/minus.svg") : QStringLiteral(":/res/svg/ui/plus.svg");
}
QString StatusIconPath(bool mined)
{
    return mined ? QStringLiteral(":/res/svg/ui/green-flag.svg") : QStringLiteral(":/res/svg/ui/red-flag.svg");
}

// The size the cells of an icon column show their icons at; none for the other columns.
QSize IconSize(int column)
{
    switch (column) {
    case TransactionsHistoryTableModel::DirectionColumn:
    case TransactionsHistoryTableModel::StatusColumn:
        return QSize(15, 15);
    case TransactionsHistoryTableModel::CurrencyColumn:
        return QSize(20, 20);
    default:
        return {};
    }
}

// The icon file drawn at `size`, for screens of `ratio` device pixels to a pixel, as its icon
// would draw it at its first paint. Any thread.
QImage RenderIcon(const QString& path, QSize size, qreal ratio)
{
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    if (renderer.isValid()) {
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        QPainter painter(&image);
        renderer.render(&painter);
    }
    image.setDevicePixelRatio(ratio);
    return image;
}

} // namespace

// Runs on a pool thread. The icons of the rows are drawn here too: an SVG icon reads and draws its
// file at its first paint, which would be the window's first frame.
std::shared_ptr<TransactionsHistoryTableModel::Stored> TransactionsHistoryTableModel::ReadStored(
    const wallet::StoredHistory& source, std::optional<qreal> ratio)
{
    std::optional<core::AddressHistory> history = source.Read();
    if (!history)
        return nullptr;
    auto stored = std::make_shared<Stored>();
    std::set<std::string> currencies;
    for (const core::AddressHistoryEntry& entry : *history)
        currencies.insert(entry.currency_name);
    stored->rows.Merge(std::move(*history));
    stored->rows.Sort();
    if (!ratio)
        return stored;
    std::vector<std::pair<QString, QSize>> icons;
    for (bool yes : { false, true }) {
        icons.emplace_back(DirectionIconPath(yes), IconSize(DirectionColumn));
        icons.emplace_back(StatusIconPath(yes), IconSize(StatusColumn));
    }
    for (const std::string& currency : currencies) {
        const QString path = CurrencyIconPath(currency);
        if (!path.isEmpty())
            icons.emplace_back(path, IconSize(CurrencyColumn));
    }
    for (const auto& [path, size] : icons)
        stored->icons.emplace_back(path, RenderIcon(path, size, *ratio));
    return stored;
}

namespace {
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
        connect(account, &wallet::WalletAccount::HistoryDropped, this, &TransactionsHistoryTableModel::OnAnnouncedDrop,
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
    // Without a GUI application nothing is painted, and no icon is drawn. The stored history is
    // the wallet's and outlives a read that outlives the model.
    const auto* gui = qobject_cast<const QGuiApplication*>(QCoreApplication::instance());
    const std::optional<qreal> ratio = gui != nullptr ? std::optional<qreal>(gui->devicePixelRatio()) : std::nullopt;
    m_load.setFuture(m_background.Run([ratio, stored = &m_stored] { return ReadStored(*stored, ratio); }));
}

void TransactionsHistoryTableModel::OnLoaded()
{
    std::shared_ptr<Stored> loaded = m_load.result();
    if (!loaded)
        return;
    for (const auto& [path, image] : loaded->icons)
        m_icons.insert(path, QIcon(QPixmap::fromImage(image)));
    // An announcement that came during the read is as new as the stored row or newer.
    if (m_rows.Empty()) {
        m_rows = std::move(loaded->rows);
        ShowMerged(m_rows.Size());
        return;
    }
    const std::size_t added = m_rows.MergeKeepingKnown(std::move(loaded->rows));
    m_rows.Sort();
    ShowMerged(added);
}

void TransactionsHistoryTableModel::OnHistoryUpdated(const core::AddressHistory& history)
{
    const std::size_t added = m_rows.Merge(history);
    m_rows.Sort();
    ShowMerged(added);
}

void TransactionsHistoryTableModel::OnHistoryDropped(const QStringList& txHashes)
{
    std::set<std::string> dropped;
    for (const QString& hash : txHashes)
        dropped.insert(hash.toStdString());
    // From the bottom up: a removal moves only the rows below it.
    for (int row = m_rowCount - 1; row >= 0; --row) {
        if (dropped.count(m_rows.At(static_cast<std::size_t>(row)).tx_hash) == 0)
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.Drop(static_cast<std::size_t>(row));
        --m_rowCount;
        endRemoveRows();
    }
}

void TransactionsHistoryTableModel::OnAnnounced(const core::AddressHistory& history)
{
    m_announced.push_back(Announcement { history, {} });
    m_nextAnnounced->start();
}

void TransactionsHistoryTableModel::OnAnnouncedDrop(const QStringList& txHashes)
{
    m_announced.push_back(Announcement { {}, txHashes });
    m_nextAnnounced->start();
}

void TransactionsHistoryTableModel::MergeNextAnnounced()
{
    if (m_announced.empty())
        return;
    Announcement next = std::move(m_announced.front());
    m_announced.pop_front();
    if (next.dropped.isEmpty())
        OnHistoryUpdated(next.merged);
    else
        OnHistoryDropped(next.dropped);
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
        // is the amount (with a sent entry's fee added: a digit more at most), a blank and the
        // currency. Most rows add no fee, and their bound is their length: a history of years
        // then makes a handful of texts, not one per row.
        const bool addsFee = entry.direction && entry.fee && *entry.fee != "0";
        const std::size_t digits
            = addsFee ? std::max(entry.amount.size(), entry.fee->size()) + 1 : entry.amount.size();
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
            return Icon(DirectionIconPath(entry.direction));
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
            return Icon(StatusIconPath(entry.mined));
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
    const QSize icon = IconSize(index.column());
    return icon.isValid() ? QVariant(icon) : QVariant();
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
