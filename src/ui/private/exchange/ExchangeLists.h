#pragma once

#include <functional>

class QAbstractItemModel;
class QObject;
class QStackedWidget;
class QTableView;
class QWidget;

// What the exchange pages' lists share.
namespace kalvren::exchange {

// Gives an orders table (over an OrdersTableModel, with its icon and button delegates set) the
// look of the exchange pages: no frame, grid, selection, editing or focus, a plain header whose
// amount and rate columns fit their contents, the button column taking the rest, and no
// scrolling of its own.
void SetUpOrdersTable(QTableView* view);

// Opens the button editor of every row of the orders table and makes the table exactly as tall
// as its header and its rows, so that the page around it scrolls instead.
void ShowEveryOrder(QTableView* view);

// An empty list gives way to its empty page; a list with rows shows at its full height.
void ShowListOrEmptyPage(QWidget* list, bool empty, QStackedWidget* stack, QWidget* emptyPage, QWidget* listPage);

// Calls `update` after every change of the model's rows or their data, on the model's thread,
// for as long as `context` lives: a list whose last row goes must give way to its empty page as
// surely as one whose data changes.
void FollowRows(QAbstractItemModel* model, QObject* context, const std::function<void()>& update);

} // namespace kalvren::exchange
