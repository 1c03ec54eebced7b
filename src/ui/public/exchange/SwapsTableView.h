#pragma once

#include <QPointer>
#include <QVector>
#include <QWidget>

class Informer;
class QAbstractItemModel;
class QLabel;
class QLayout;
class QLayoutItem;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace kalvren::widgets {
class SwapWidget;
}

namespace kalvren::views {

// A swap list: a row of column titles ("Spend:", none over the arrow, "Receive:", "Rate:",
// "State:"), then one SwapWidget per model row, stacked at the top of a scroll area, the row at
// position i always showing model row i. The titles and the rows' cells line up in five
// columns, each as wide as its widest title or cell and never narrower than its default. At most one step log is
// unfolded: the one of the swap whose order id (role 256) the dynamic property
// "last-visible-swap-id" holds, wherever that swap stands after the model changed. The list
// never scrolls inside itself: its minimum height is the sum of its rows' heights.
//
// The rows grow and shrink at the end when the model's row count changes, those inserted from the
// next turn of the event loop on; while the model changes its structure no row reads it. The list
// reads its rows itself: a `dataChanged` has each row it covers read once, then the list lines up
// and sums its rows once, however many rows changed. A list grows by a few rows per turn of the
// event loop (as many as a few milliseconds make, at least one), those beyond them coming in later
// turns (a thousand finished swaps must not hold up the screen); a new row that widens a column
// widens it in the rows before, which are not measured again. Rows that go are hidden and deleted
// later, since they go inside the model's signals.
//
// GUI thread only.
class SwapsTableView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kColumnCount = 5;

    // No model, no rows. Copies from the rows' step logs are announced on `channel` (may be
    // null), which must outlive the view.
    SwapsTableView(Informer* channel, QWidget* parent);
    // Deletes the model.
    ~SwapsTableView() override;

    // Drops the rows of the model before, deletes it, and shows `model` (may be null), which
    // the view owns from now on.
    void SetModel(QAbstractItemModel* model);
    QAbstractItemModel* GetModel() const;

    // The columns' default widths: the first five of `widths`, missing ones 0.
    void SetDefaultColumnSizeHints(const QVector<int>& widths);
    // The columns' widths as last lined up (empty right after the rows were dropped).
    QVector<int> GetDefaultColumnSizeHints() const;
    // Whether the rows follow the model's dataChanged, and rows made from now on read the model
    // at once.
    void EnableUpdates(bool enable);
    // Lines the rows' cells up in columns.
    void UpdateColumnSizeHints();
    // Sets the list's minimum height to the sum of its rows' heights.
    void UpdateSizeAdjusts();
    // Unfolds the log of the rows of swap `swapId` and folds every other; an empty id folds all.
    void ChangedLogsVisibilityBySwapId(const QString& swapId);
    // The order id of the swap `row` shows; empty without a model or row.
    QString GetSwapId(const widgets::SwapWidget* row) const;

    // The rows, top to bottom.
    QVector<widgets::SwapWidget*> Rows() const;

public slots:
    void OnModelChangesBegin();
    void OnModelChangesEnd();
    void OnModelDataChanged(
        const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles = QVector<int>());
    void OnLogsVisibilityChanged();

private:
    void SetupUi();
    void ConnectModel();
    void UpdateLayout();
    // Removes the rows beyond the model's at once, and makes a few of those missing unless the
    // timer has rows due already; the timer makes the rest.
    void ResizeLayout();
    // Removes the rows beyond the model's at once; all of them without a model.
    void RemoveRowsBeyondModel();
    // The timer's next rows, read and lined up with the others.
    void GrowRows();
    // Gives `rows` and the column titles the columns' widths as last lined up.
    void LineUp(const QVector<widgets::SwapWidget*>& rows);
    void ClearLayout(QLayout* layout);
    void AppendItem(int row, QVBoxLayout* layout);
    void RemoveItem(QLayout* layout, QLayoutItem* item);

    Informer* m_channel;
    QPointer<QAbstractItemModel> m_model;
    // What EnableUpdates set last: off while the model changes its structure.
    bool m_rowsFollowModel = false;
    // The column titles, one per column, in the row above the scroll area.
    QVector<QLabel*> m_titles;
    QScrollArea* m_scrollArea;
    QVBoxLayout* m_rowsLayout;
    QVector<int> m_defaultColumnWidths;
    QVector<int> m_columnWidths;
    QTimer* const m_growTimer;
};

} // namespace kalvren::views
