#include "delegates/RowHeightCurChangeWidgetDelegate.h"

QSize RowHeightCurChangeWidgetDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return { 1, 30 };
}
