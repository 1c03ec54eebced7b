#include "widgets/TransactionsLogTableView.h"

#include "delegates/OneLineTextItemDelegate.h"
#include "widgetutils/PointerCursor.h"

#include <QMouseEvent>

namespace kalvren::widgets {

namespace {

constexpr const char* kTransactionsLogPressedIndexProperty = "pressed-index";

} // namespace

TransactionsLogTableView::TransactionsLogTableView(QWidget* parent) : QTableView(parent)
{
    setAttribute(Qt::WA_MouseTracking);
    setItemDelegate(new delegates::OneLineTextItemDelegate(this));
}

void TransactionsLogTableView::mousePressEvent(QMouseEvent* event)
{
    QTableView::mousePressEvent(event);
    const QModelIndex pressed = indexAt(event->pos());
    if (pressed.isValid())
        setProperty(kTransactionsLogPressedIndexProperty, QVariant::fromValue(pressed));
}

void TransactionsLogTableView::mouseReleaseEvent(QMouseEvent* event)
{
    QTableView::mouseReleaseEvent(event);
    const QModelIndex released = indexAt(event->pos());
    if (!released.isValid())
        return;
    if (property(kTransactionsLogPressedIndexProperty).toModelIndex() == released)
        emit CellClicked(event->button(), released);
}

void TransactionsLogTableView::mouseMoveEvent(QMouseEvent* event)
{
    QTableView::mouseMoveEvent(event);
    const QModelIndex over = indexAt(event->pos());
    if (!over.isValid())
        return;
    const bool copyable = over.column() == AmountColumn || over.column() == AddressColumn;
    utils::SetOverrideCursor(copyable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TransactionsLogTableView::leaveEvent(QEvent* event)
{
    QTableView::leaveEvent(event);
    utils::SetOverrideCursor(Qt::ArrowCursor);
}

} // namespace kalvren::widgets
