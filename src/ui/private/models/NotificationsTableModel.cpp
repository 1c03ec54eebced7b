#include "models/NotificationsTableModel.h"

#include "informer/Informer.h"
#include "models/TableLook.h"
#include "style/SvgIcons.h"

#include <QFont>
#include <QSize>

namespace kalvren::models {

namespace {

struct TypeLook {
    const char* name;
    const char* colour;
    const char* arrow;
};

TypeLook LookOfType(core::api::NotificationType type)
{
    switch (type) {
    case core::api::NotificationType::Success:
        return {"Info", "#7ed321", ":/res/svg/ui/right-arrow-green.svg"};
    case core::api::NotificationType::Warning:
        return {"Warning", "#efad0d", ":/res/svg/ui/right-arrow-yellow.svg"};
    case core::api::NotificationType::Error:
        return {"Error", "#e83232", ":/res/svg/ui/right-arrow-red.svg"};
    default:
        return {"Text", "#ffffff", ":/res/svg/ui/right-arrow-normal.svg"};
    }
}

} // namespace

NotificationsTableModel::NotificationsTableModel(Informer* channel, QObject* parent)
    : QAbstractTableModel(parent), m_channel(channel)
{
    connect(m_channel, &Informer::newMessage, this, &NotificationsTableModel::OnInformerNewMessage,
            Qt::QueuedConnection);
}

int NotificationsTableModel::rowCount(const QModelIndex& parent) const
{
    // A table: the cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_notifications.size());
}

int NotificationsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

void NotificationsTableModel::OnInformerNewMessage(const Notification& notification)
{
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    m_notifications.push_back(notification);
    endInsertRows();
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {});
}

QVariant NotificationsTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const Notification& notification = m_notifications[static_cast<std::size_t>(index.row())];
    if (index.column() == TypeColumn)
        return TypeData(notification, index, role);
    const QVariant common = GetDefaultCellValue(index, role);
    if (common.isValid())
        return common;
    return ColumnData(notification, index.column(), role);
}

QVariant NotificationsTableModel::TypeData(const Notification& notification, const QModelIndex& index, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        return QString(LookOfType(notification.type).name);
    case Qt::ForegroundRole:
        return SolidBrush(LookOfType(notification.type).colour);
    case Qt::FontRole:
    case Qt::TextAlignmentRole:
    case Qt::BackgroundRole:
        return GetDefaultCellValue(index, role);
    default:
        return {};
    }
}

QVariant NotificationsTableModel::ColumnData(const Notification& notification, int column, int role) const
{
    switch (column) {
    case TimeColumn:
        if (role == Qt::DisplayRole)
            return notification.time.toString("dd.MM.yyyy hh:mm:ss.zzz");
        break;
    case ArrowColumn:
        if (role == Qt::SizeHintRole)
            return QSize(20, 15);
        if (role == Qt::DecorationRole)
            return kalvren::style::SvgIcon(LookOfType(notification.type).arrow);
        break;
    case MessageColumn:
        if (role == Qt::DisplayRole)
            return QString(notification.text).replace("\r\n", " ").replace('\n', ' ');
        if (role == Qt::ToolTipRole)
            return notification.text;
        break;
    default:
        break;
    }
    return {};
}

QVariant NotificationsTableModel::GetDefaultCellValue(const QModelIndex& index, int role) const
{
    return DefaultCellValue(role, index.row(), false);
}

QVariant NotificationsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical)
        return {};
    const QVariant common = GetDefaultHeaderValue(section, orientation, role);
    if (common.isValid())
        return common;
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TypeColumn:
        return QString("Type:");
    case TimeColumn:
        return QString("When:");
    case MessageColumn:
        return QString("Message:");
    default:
        return {};
    }
}

QVariant NotificationsTableModel::GetDefaultHeaderValue(int, Qt::Orientation, int role) const
{
    switch (role) {
    case Qt::FontRole:
        return TableFont(QFont::Medium, 10);
    case Qt::ForegroundRole:
        return SolidBrush("#b2b2c0");
    case Qt::TextAlignmentRole:
        return kLeftCentred;
    default:
        return {};
    }
}

} // namespace kalvren::models
