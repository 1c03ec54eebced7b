#pragma once

#include <QItemDelegate>

// Gives every row of a currency picker's popup a height of 30 px; paints as QItemDelegate does.
// GUI thread only.
class RowHeightCurChangeWidgetDelegate : public QItemDelegate {
    Q_OBJECT

public:
    using QItemDelegate::QItemDelegate;

    // 1 x 30 for every item: the popup stretches the width to its own.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
