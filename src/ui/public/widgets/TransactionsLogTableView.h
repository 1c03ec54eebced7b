#pragma once

#include <QTableView>

class QEvent;
class QMouseEvent;

namespace kalvren::widgets {

// The table of the transactions log. A press and a release on the same cell make one
// CellClicked, with the released button, whatever it is; the history page decides what a
// button does. The pressed cell is kept in the dynamic property "pressed-index" (a
// QModelIndex), written at every press on a cell and never cleared, so a press outside the
// cells in between still lets a release on that cell complete the click.
//
// The pointer shows a pointing hand over the cells of the columns whose texts can be copied,
// AmountColumn and AddressColumn, and an arrow over the other cells and once it leaves the
// view; over the empty area below the rows it stays as it was. The shape is the
// application's one override cursor, replaced at each change.
//
// Its cells are painted by a OneLineTextItemDelegate, unless a column is given a delegate of its
// own: a page of a long history draws its texts without laying each out four times.
//
// GUI thread only.
class TransactionsLogTableView : public QTableView {
    Q_OBJECT

public:
    // The columns of the transaction history model whose texts the page copies.
    static constexpr int AmountColumn = 2;
    static constexpr int AddressColumn = 3;

    // Mouse tracking is on: moves arrive without a pressed button.
    explicit TransactionsLogTableView(QWidget* parent = nullptr);

signals:
    void CellClicked(Qt::MouseButton button, const QModelIndex& index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

} // namespace kalvren::widgets
