#pragma once

#include "swaps/SwapLog.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QVector>

namespace kalvren::models {

// The step log of one swap as a table: when each entry was written, its text in the colour of
// its kind, and a flag of that colour. The entries come from cell (row, 0) of the source model,
// whose role kLogsRole carries them as a std::vector<kalvren::peertopeer::SwapLog> (any other
// value reads as no entries).
//
// The entries, and with them the row count, are the ones last read: in the event-loop pass
// after construction, then whenever the source announces a change of cells that covers the
// row. Every answer reads that copy, so that a view measuring its rows does not copy the whole
// log for each cell. A new count is announced as rows inserted or removed at the end, then one
// dataChanged over the whole table; an unchanged count announces nothing, while the cells
// answer with the new entries. When the new count is 0 that dataChanged names the invalid
// indexes of cells (0, 0) and (0, 2).
//
// The row is fixed: when the source's rows move, the table shows whichever swap then stands
// there. A row the source does not hold shows nothing until the source has it and announces a
// change covering it. Without a source, or once it is destroyed, the table answers nothing.
//
// GUI thread only, like its source.
class SwapLogsTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The source role that carries a swap's log entries.
    static constexpr int kLogsRole = Qt::UserRole + 1;

    enum Column { TimeColumn = 0, TextColumn, FlagColumn, ColumnCount };

    // `model` may be null: the table then stays empty. It is not owned.
    SwapLogsTableModel(const QAbstractItemModel* model, int row, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // No header texts, in either orientation.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Cells are enabled only: not selectable, not editable.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public slots:
    // Counts the entries again when the changed cells cover the row; `roles` is not looked at.
    void OnModelDataChanged(
        const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles = QVector<int>());

private:
    // The source's cell (row, 0); invalid without a source or when the source has no such row.
    QModelIndex SourceIndex() const;
    peertopeer::SwapLogs ReadEntries(const QModelIndex& sourceIndex) const;
    QVariant GetDefaultDataByRole(const QModelIndex& index, int role, const peertopeer::SwapLog& log) const;

    QPointer<const QAbstractItemModel> m_model;
    const int m_row;
    int m_rowCount = 0;
    // The entries as last read, with the row count.
    peertopeer::SwapLogs m_entries;
};

} // namespace kalvren::models
