#pragma once

#include <QStyledItemDelegate>

// Paints a cell as its background brush with its icon centred on it at the size the model asks
// for: background role (a QBrush), decoration role (a QIcon; anything else shows no icon) and
// size-hint role (a QSize). Nothing else of the cell is drawn: no text, selection or focus.
//
// GUI thread only.
class IconItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit IconItemDelegate(QWidget* parent);

    // The model's size hint at `index`; an invalid size (-1 x -1) for an invalid index.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
