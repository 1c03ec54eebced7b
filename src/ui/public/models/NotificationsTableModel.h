#pragma once

#include "informer/Notification.h"

#include <QAbstractTableModel>

#include <vector>

class Informer;

namespace kalvren::models {

// The log of every notification posted on a channel since the model was made, one row each
// in arrival order: type, time, an arrow in the type's colour and the message on one line.
// Rows are never changed or removed. The channel's `Deinit` cuts the model off it.
class NotificationsTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { TypeColumn = 0, TimeColumn = 1, ArrowColumn = 2, MessageColumn = 3, ColumnCount = 4 };

    // Listens to `channel`, which outlives the model.
    NotificationsTableModel(Informer* channel, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The look shared by the cells of columns 1 to 3, and by every header section; an empty
    // value where there is none for `role`.
    QVariant GetDefaultCellValue(const QModelIndex& index, int role) const;
    QVariant GetDefaultHeaderValue(int section, Qt::Orientation orientation, int role) const;

public slots:
    void OnInformerNewMessage(const Notification& notification);

private:
    QVariant TypeData(const Notification& notification, const QModelIndex& index, int role) const;
    QVariant ColumnData(const Notification& notification, int column, int role) const;

    Informer* m_channel;
    std::vector<Notification> m_notifications;
};

} // namespace kalvren::models
