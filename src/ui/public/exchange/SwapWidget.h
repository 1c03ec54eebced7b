#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVector>
#include <QWidget>

#include <array>

class Informer;
class QGridLayout;
class QLabel;
class QTableView;

namespace kalvren::models {
class SwapLogsTableModel;
}

namespace kalvren::widgets {

// One row of a swap list: five cells side by side (what the swap gives, an arrow, what it
// receives, the rate, the state) and under them the swap's step log, folded at first; a click
// on the row (press and release both inside it) folds or unfolds the log. The log's table is made
// when the log is first unfolded.
//
// The row shows model row `row` at whatever swap stands there, reading at (row, 0..4):
//   background (cell 0, a QBrush): the row's background;  font (cell 0): all five cells;
//   alignment (each cell, when an integer);  display (cells 0, 2, 3, 4, else cleared);
//   decoration and size hint (cell 1): a picture from the icon file at that size, drawn again
//   only when the file or the size changes;
//   log entries (role 257, std::vector<SwapLog>, cell 0) for the log's menu.
// It reads the model only in UpdateData and, while updates are enabled, on a `dataChanged`
// that covers its row.
//
// A right-click on a log entry's text offers to copy each of the entry's details; a copy puts
// the value on the clipboard, posts "<Key> copied: <value>" to `channel` and logs it.
//
// GUI thread only. The model is not owned; the row reads nothing once it is gone.
class SwapWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCellCount = 5;

    // Builds the row without reading the model or listening to it. `model` and `channel` may
    // be null: no data, no notification. The channel must outlive the row.
    SwapWidget(const QAbstractItemModel* model, int row, Informer* channel, QWidget* parent);

    // The size hints of the five cells, in order.
    QVector<QSize> GetSizeHints() const;
    // Cell c is at least `widths`[c] wide; `widths` holds five entries.
    void SetColumnSizeHints(const QVector<int>& widths);
    // Each cell is at least `height` high.
    void SetDefaultRowHeight(int height);
    // Folds or unfolds the log, announcing nothing; an unfolded log reads its entries first.
    void SetLogsVisibility(bool visible);
    // Whether the log is unfolded (also while the row itself is not on screen).
    bool LogsIsVisibile() const;
    // True: follow the model's `dataChanged` (one connection per call); false: stop following.
    // Nothing without a model. For a row on its own: a list reads its rows itself.
    void EnableUpdates(bool enable);
    // Reads the row's cells again, and the log's entries when it is unfolded.
    void UpdateData();
    int Row() const { return m_row; }

public slots:
    void OnModelDataChanged(
        const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles = QVector<int>());
    // `pos` in the log table's coordinates.
    void OnSwapStepsTableCustomContextMenuRequested(const QPoint& pos);
    void OnSwapStepsTableActionTriggered();

signals:
    // The user folded or unfolded the log.
    void LogsVisibilityChanged();
    // The cells' content, and with it the row's size, changed.
    void SizeHintsChanged();

protected:
    // The row's background, as last read.
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetupUi();
    // The log's table, made when the log is first unfolded.
    QTableView* LogsTable();
    // The log's entries, read again.
    void ReadLogs();
    void ReadBackground();
    void ReadFont();
    void ReadCell(int column);

    QPointer<const QAbstractItemModel> m_model;
    const int m_row;
    Informer* m_channel;
    QGridLayout* m_layout;
    std::array<QLabel*, kCellCount> m_cells;
    models::SwapLogsTableModel* m_logsModel;
    QTableView* m_logsTable = nullptr;
    // Transparent until the model gives one.
    QColor m_background { 0, 0, 0, 0 };
    // The arrow's picture file and size as last drawn; none at first.
    QString m_arrowFile;
    QSize m_arrowSize;
};

} // namespace kalvren::widgets
