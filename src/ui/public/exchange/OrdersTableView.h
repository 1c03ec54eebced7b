#pragma once

#include <QTableView>

namespace kalvren::views {

// The order tables' view type: a plain table view, known to the meta-object system so that
// forms can promote their order tables to it.
class OrdersTableView : public QTableView {
    Q_OBJECT

public:
    using QTableView::QTableView;
};

} // namespace kalvren::views
