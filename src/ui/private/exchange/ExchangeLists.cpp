#include "exchange/ExchangeLists.h"

#include "models/OrdersTableModel.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QStackedWidget>
#include <QTableView>

namespace kalvren::exchange {

using models::OrdersTableModel;

void SetUpOrdersTable(QTableView* view)
{
    view->setFocusPolicy(Qt::NoFocus);
    // Rows without a background of their own, and the table below its last row, show the page's.
    // A title starts where its column's values start, and a gap keeps each value clear of the
    // next column's, however wide the values are.
    view->setStyleSheet("QTableView, QTableView QWidget { background-color: #2e3136; color: #ffffff; border: none; }"
                        "QTableView::item { padding-left: 3px; padding-right: 12px; }"
                        "QHeaderView, QHeaderView::section { background-color: #2D3136; border: none; }"
                        "QHeaderView::section { padding-left: 3px; padding-right: 12px; }");
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTabKeyNavigation(false);
    view->setDropIndicatorShown(false);
    view->setDragDropMode(QAbstractItemView::NoDragDrop);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setShowGrid(false);
    view->setWordWrap(true);
    view->setMinimumHeight(60);
    view->verticalHeader()->hide();
    view->verticalHeader()->setMinimumSectionSize(30);
    QHeaderView* header = view->horizontalHeader();
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(100);
    for (int column : { OrdersTableModel::SpendColumn, OrdersTableModel::ReceiveColumn, OrdersTableModel::RateColumn })
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(OrdersTableModel::ButtonColumn, QHeaderView::Stretch);
}

void ShowEveryOrder(QTableView* view)
{
    const QAbstractItemModel* model = view->model();
    int height = view->horizontalHeader()->height();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex button = model->index(row, OrdersTableModel::ButtonColumn);
        if (!view->isPersistentEditorOpen(button))
            view->openPersistentEditor(button);
        if (!view->isRowHidden(row))
            height += view->rowHeight(row);
    }
    view->setMinimumHeight(height);
}

void ShowListOrEmptyPage(QWidget* list, bool empty, QStackedWidget* stack, QWidget* emptyPage, QWidget* listPage)
{
    list->setMinimumHeight(0);
    list->setMaximumHeight(empty ? 0 : QWIDGETSIZE_MAX);
    stack->setCurrentWidget(empty ? emptyPage : listPage);
}

void FollowRows(QAbstractItemModel* model, QObject* context, const std::function<void()>& update)
{
    QObject::connect(model, &QAbstractItemModel::dataChanged, context, update);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, context, update);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, context, update);
    QObject::connect(model, &QAbstractItemModel::modelReset, context, update);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, context, update);
}

} // namespace kalvren::exchange
