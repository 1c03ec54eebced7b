#include "models/SwapLogsTableModel.h"

#include "models/TableLook.h"
#include "style/SvgIcons.h"

#include <QSize>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace kalvren::models {
namespace {

using peertopeer::SwapLog;

// The colour of an entry's kind, for its text and its flag.
struct StateLook {
    const char* colour;
    const char* flag;
};

std::optional<StateLook> LookOfState(SwapLog::State state)
{
    switch (state) {
    case SwapLog::Note:
        return StateLook { "#b2b2c0", ":/res/svg/ui/gray-flag.svg" };
    case SwapLog::Plain:
        return StateLook { "#ffffff", ":/res/svg/ui/white-flag.svg" };
    case SwapLog::Progress:
        return StateLook { "#7ed321", ":/res/svg/ui/green-flag.svg" };
    case SwapLog::Problem:
        return StateLook { "#e83232", ":/res/svg/ui/red-flag.svg" };
    }
    return std::nullopt;
}

constexpr const char* kQuietColour = "#b2b2c0";

} // namespace

SwapLogsTableModel::SwapLogsTableModel(const QAbstractItemModel* model, int row, QObject* parent)
    : QAbstractTableModel(parent), m_model(model), m_row(row)
{
    if (m_model)
        connect(m_model.data(), &QAbstractItemModel::dataChanged, this, &SwapLogsTableModel::OnModelDataChanged);
    QTimer::singleShot(0, this, [this] {
        if (!m_model)
            return;
        const int lastRow = std::max(m_model->rowCount(), 1) - 1;
        const int lastColumn = std::max(m_model->columnCount(), 1) - 1;
        OnModelDataChanged(m_model->index(0, 0), m_model->index(lastRow, lastColumn));
    });
}

void SwapLogsTableModel::OnModelDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
    const QVector<int>&)
{
    if (!m_model || !topLeft.isValid() || !bottomRight.isValid() || m_row < topLeft.row()
        || m_row > bottomRight.row())
        return;
    const QModelIndex source = SourceIndex();
    if (!source.isValid())
        return;
    m_entries = ReadEntries(source);
    const int count = static_cast<int>(m_entries.size());
    if (count == m_rowCount)
        return;
    if (count > m_rowCount) {
        beginInsertRows(QModelIndex(), m_rowCount, count - 1);
        m_rowCount = count;
        endInsertRows();
    } else {
        beginRemoveRows(QModelIndex(), count, m_rowCount - 1);
        m_rowCount = count;
        endRemoveRows();
    }
    emit dataChanged(index(0, 0), index(std::max(m_rowCount, 1) - 1, ColumnCount - 1), {});
}

QModelIndex SwapLogsTableModel::SourceIndex() const
{
    return m_model ? m_model->index(m_row, 0) : QModelIndex();
}

peertopeer::SwapLogs SwapLogsTableModel::ReadEntries(const QModelIndex& sourceIndex) const
{
    const QVariant value = m_model->data(sourceIndex, kLogsRole);
    if (value.userType() != qMetaTypeId<peertopeer::SwapLogs>())
        return {};
    return value.value<peertopeer::SwapLogs>();
}

int SwapLogsTableModel::rowCount(const QModelIndex& parent) const
{
    // A table: the cells have no children.
    return parent.isValid() ? 0 : m_rowCount;
}

int SwapLogsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SwapLogsTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() >= rowCount() || index.column() >= ColumnCount
        || static_cast<std::size_t>(index.row()) >= m_entries.size() || !SourceIndex().isValid())
        return {};
    const SwapLog& entry = m_entries[static_cast<std::size_t>(index.row())];

    const QVariant common = GetDefaultDataByRole(index, role, entry);
    if (common.isValid())
        return common;
    switch (index.column()) {
    case TimeColumn:
        if (role == Qt::DisplayRole)
            return entry.GetTimestamp().toString("dd.MM.yyyy - hh:mm:ss");
        break;
    case TextColumn:
        if (role == Qt::DisplayRole)
            return entry.GetLog();
        break;
    case FlagColumn:
        if (role == Qt::DecorationRole) {
            if (const auto look = LookOfState(entry.GetState()))
                return kalvren::style::SvgIcon(look->flag);
        }
        break;
    default:
        break;
    }
    return {};
}

QVariant SwapLogsTableModel::GetDefaultDataByRole(const QModelIndex& index, int role, const SwapLog& log) const
{
    switch (role) {
    case Qt::FontRole:
    case Qt::TextAlignmentRole:
        return DefaultCellValue(role, index.row(), false);
    case Qt::ForegroundRole: {
        // Only the text is coloured by the entry's kind.
        const auto look = LookOfState(log.GetState());
        return SolidBrush(index.column() == TextColumn && look ? look->colour : kQuietColour);
    }
    case Qt::SizeHintRole:
        if (index.column() == FlagColumn)
            return QSize(15, 15);
        return {};
    default:
        return {};
    }
}

QVariant SwapLogsTableModel::headerData(int, Qt::Orientation, int) const
{
    return {};
}

Qt::ItemFlags SwapLogsTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this || index.row() >= rowCount() || index.column() >= ColumnCount)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled;
}

} // namespace kalvren::models
