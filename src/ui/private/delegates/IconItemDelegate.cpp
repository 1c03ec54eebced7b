#include "delegates/IconItemDelegate.h"

#include <QBrush>
#include <QIcon>
#include <QPainter>

IconItemDelegate::IconItemDelegate(QWidget* parent) : QStyledItemDelegate(parent) { }

QSize IconItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    if (!index.isValid() || index.model() == nullptr)
        return {};
    return index.data(Qt::SizeHintRole).toSize();
}

void IconItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const QBrush background
        = index.model() != nullptr ? qvariant_cast<QBrush>(index.data(Qt::BackgroundRole)) : QBrush();
    painter->fillRect(option.rect, background);
    const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    if (!icon.isNull()) {
        const QSize size = sizeHint(option, index);
        const QRect& cell = option.rect;
        const QPoint topLeft(
            (cell.left() + cell.right()) / 2 - size.width() / 2, (cell.top() + cell.bottom()) / 2 - size.height() / 2);
        icon.paint(painter, QRect(topLeft, size), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    }
    painter->restore();
}
