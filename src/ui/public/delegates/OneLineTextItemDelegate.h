#pragma once

#include <QStyledItemDelegate>

namespace kalvren::delegates {

// Paints a cell exactly as QStyledItemDelegate does, but lays a one-line text out once (twice when
// it must be elided): Qt's common style lays each cell's text out four times (three times to place
// it, once more to elide it) and then the text it draws, which in a table of long lines is most
// of a paint.
//
// The short way takes a cell that shows a text of one line and nothing else (no icon, check box,
// selection, focus or editor); the background is the style's item panel and the text's colour
// the option palette's text colour, as the common style draws them. Every other cell goes to
// QStyledItemDelegate, and so is every cell while the application has a style sheet. A style
// sheet of the view's may pad its items (Qt's drawing of them ignores that) but must not draw
// or colour them.
//
// GUI thread only.
class OneLineTextItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit OneLineTextItemDelegate(QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace kalvren::delegates
