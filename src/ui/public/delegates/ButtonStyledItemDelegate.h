#pragma once

#include <QAbstractItemDelegate>

class QPushButton;

namespace kalvren::delegates {

// Shows a table cell as a push button whose look the model answers role by role, and reports
// its clicks with the cell's index. The cell is drawn by its editor only: the view must keep
// a persistent editor open on every such cell.
//
// The button (object name "button", centred in a container) reads at its cell:
//   display: its text;  decoration: its style sheet (a text);  edit: shown at 40 x 20 when
//   true, hidden at 0 x 0 otherwise;  tool tip;  font (the application's when none);
//   size hint: its fixed size (0 x 0 when none), applied last.
// The container takes the background role as its style sheet (a text).
// A value of the wrong type gives an empty text, a cleared style sheet, the application's font
// or the size 0 x 0.
//
// GUI thread only.
class ButtonStyledItemDelegate : public QAbstractItemDelegate {
    Q_OBJECT

public:
    explicit ButtonStyledItemDelegate(QObject* parent);

    // Draws nothing: the editor shows the cell.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The option's rectangle's size.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Null for a null parent or an invalid index.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Reads the cell's look again.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Cuts the button's connections first, so that a dying editor reports no click; the editor
    // is deleted later.
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

    // The container's look; nothing for a null widget or an invalid index.
    void SetEditorSettings(QWidget* editor, const QModelIndex& index) const;
    // The button's look, and the index its clicks report; nothing for a null button or an
    // invalid index.
    void SetButtonSettings(QPushButton* button, const QModelIndex& index) const;

signals:
    // A cell's button was clicked. Pages connect it queued, so they act once the click's own
    // handling has returned.
    void Clicked(const QModelIndex& index, bool checked) const;

public slots:
    void OnPushButtonClicked(bool checked) const;
};

} // namespace kalvren::delegates
