#pragma once

#include "wallet/SwapRow.h"

#include <QAbstractTableModel>
#include <QFutureWatcher>
#include <QSize>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kalvren::wallet {
class Background;
class SwapFeed;
}

namespace kalvren::models {

// This installation's swaps for the exchange screens, one row per swap that passes the
// model's filter: the wallet's rows of the stored swaps, read once in the background, and of
// every swap the swap processor stores. Rows stand in the order in which their swaps first passed the filter; a
// swap that no longer passes (a finished one in the in-progress model) loses its row, and one
// that comes to pass (the same swap in the finished model) is appended.
//
// Views keep one element per row position, each reading its row by number: the order id (role
// 256), the cells of columns 0 to 4 (`index` and `data` answer for all five, while
// `columnCount` is 1 so that generic views show one column), and the step log (role 257,
// read by the step-log model bound to that row number). A removal names the row that went, so
// persistent indexes and selections follow their swaps, and is always followed by a
// `dataChanged` over every row: a view of row positions drops its last element on the removal
// and re-reads the rest, which then show the swaps that moved up.
//
// The state cell reads "Waiting to start" for a swap not started yet, else the swap's state
// text; a failed step and the error state are written in #E83232, every other cell in white.
//
// Cells never fail: an asset no currency unit carries, or an amount that is not a plain
// decimal within 256 bits of base units ("null", "1e80", "-1"), gives an empty text.
//
// Lives on the GUI thread, where every row is read and written. Only the load reads elsewhere,
// on the feed's background; its result is dropped when the model is destroyed first, so a page
// may close at any time.
class SwapsTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Filter : std::int32_t {
        AllSwaps = 0,
        SwapsInProgress = 1,
        FinishedSwaps = 2,
    };

    enum Column { SpendColumn = 0, ArrowColumn = 1, ReceiveColumn = 2, RateColumn = 3, StateColumn = 4 };
    static constexpr int kLastColumn = StateColumn;

    enum Role {
        // The swap's order id as a QString.
        OrderIdRole = Qt::UserRole,
        // A copy of the step log, a std::vector<kalvren::peertopeer::SwapLog>.
        LogsRole = Qt::UserRole + 1,
        // Whether the view shows the row expanded (bool); writable, false for a new row.
        ExpandedRole = Qt::UserRole + 2,
        // The row's size in the view (QSize); writable, invalid for a new row.
        RowSizeRole = Qt::UserRole + 3,
    };

    // Follows the feed's announcements from now on, and starts the load of the stored swaps of
    // this installation (by its public identity) on the feed's background: at once while the
    // swap processor's first read runs, which it then takes, else at the next pass of the event
    // loop. `feed` must outlive the model.
    SwapsTableModel(const wallet::SwapFeed& feed, Filter filter, QObject* parent = nullptr);
    // Does not wait for a load under way: its result goes nowhere.
    ~SwapsTableModel() override;

    // Starts reading the stored swaps on the feed's background and returns at once; the rows
    // they make are merged when it ends, and SwapsUpdated is emitted. A read that fails is logged
    // and changes nothing. A load that starts while the swap processor's first read runs takes
    // that read (the lists of the window made with the wallet); models whose loads start before
    // a read of their own has begun share it (the lists of one window load together). Each takes
    // in its own copies of its share.
    void LoadFromDatabase();

    // The swap of a row; `row` must be within 0 to rowCount() - 1.
    const wallet::SwapRow& GetSwapWithIndex(int row) const;
    // The index (row, 0) of the swap with that order id, or the invalid index.
    QModelIndex FindIndexByOrderId(const std::string& orderId) const;
    // Whether `swap` belongs in a model with that filter; never for an unknown filter.
    static bool IsFilteredPassed(Filter filter, const wallet::SwapRow& swap);

    // Indexes for rows below rowCount() and columns 0 to 4; the parent is not looked at.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Roles 258 and 259 of a row, through any of its columns; announced on the row's column 0.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The stored swaps have been merged; on the GUI thread, once per load that read any. Swaps
    // the processor announced while the load ran are left out of it: what it announced is newer
    // than what the load may have read.
    void SwapsUpdated();

public slots:
    // Merges one swap by its order id: appended, replaced in place (the row's expanded flag and
    // size stay) or removed, as the filter decides; each followed by a `dataChanged`.
    void OnSwapUpdated(const kalvren::wallet::SwapRow& swap);
    // Merges a list the same way, new rows inserted as one block, then announces one
    // `dataChanged` over every row.
    void OnSwapsUpdated(const std::vector<kalvren::wallet::SwapRow>& swaps);

private:
    // On the heap, so that rows move cheaply; never null.
    using SwapPtr = std::unique_ptr<wallet::SwapRow>;
    struct Row {
        SwapPtr swap;
        bool expanded = false;
        QSize size;
    };
    // What a merge into the swap's row did.
    enum class Merge { NoRow, Replaced, Removed };

    void MergeSwaps(std::vector<SwapPtr> swaps);
    // Replaces the row's swap with `swap`, moved, when it passes the filter; removes the row
    // when it does not.
    Merge MergeIntoRow(SwapPtr& swap, bool passes);
    // New rows: at the end of the list, or, in the list of finished swaps, which shows the latest
    // first, at its top.
    void AppendRows(std::vector<SwapPtr> swaps);
    void PrependRows(std::vector<SwapPtr> swaps);
    void RemoveRow(int row);
    void AnnounceAllRows();
    void OnLoadFinished();

    bool IsCell(const QModelIndex& index) const;
    QVariant GetDefaultDataByRole(const QModelIndex& index, int role) const;
    QVariant GetUserDataByRole(const QModelIndex& index, int role) const;
    QVariant ColumnValue(const wallet::SwapRow& swap, int column, int role) const;

    const Filter m_filter;
    const wallet::SwapFeed& m_feed;
    wallet::Background& m_background;
    std::vector<Row> m_rows;
    // The row of each order id.
    std::unordered_map<std::string, int> m_rowOf;
    // What a load took in, shared with its task so that it is never copied: the model's own
    // copies of the stored swaps that pass its filter, and the ids of those that do not, whose
    // rows go.
    struct LoadedSwaps {
        std::vector<SwapPtr> passing;
        std::vector<std::string> others;
    };
    using Loaded = std::shared_ptr<LoadedSwaps>;
    QFutureWatcher<Loaded> m_load;
    // Whether a load's result is still to come, and the ids announced since it began.
    bool m_loading = false;
    std::unordered_set<std::string> m_announcedDuringLoad;
};

} // namespace kalvren::models
