#pragma once

#include "history/AddressHistoryEntry.h"
#include "models/HistoryRows.h"

#include <QAbstractTableModel>
#include <QFutureWatcher>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTimer;

namespace kalvren::wallet {
class Background;
class StoredHistory;
class WalletAccount;
class WalletInterface;
}

namespace kalvren::models {

// The wallet's transaction history behind the history page's table: every entry the local
// database holds, then every history the accounts announce, merged (see HistoryRows for the
// key and the order). Six columns: direction icon, currency icon, amount, counterpart
// addresses (after the label of a contract made or used, or of a token approval or transfer),
// time and status flag; no header texts. A sent entry's amount cell shows what left the wallet,
// the amount and the fee added up, and its tool tip the two apart.
//
// Lives on the GUI thread. The accounts reach it through queued connections, and their
// announcements, and the transactions they take out of the history (each row of theirs removed),
// are merged one a turn of the event loop, in the order they came: the passes of
// every account after a block, each a history of years, must not hold up one turn together. The
// database is read on Qt's global thread pool from the model's construction on, and a model
// destroyed before the read ends drops its result.
// Every merge first announces the new rows, at the end, then re-sorts and emits dataChanged over
// the whole table (the page switches between its empty page and the table on it), also when
// nothing changed; an empty table emits nothing. data() never throws: text it cannot show gives an empty cell.
class TransactionsHistoryTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        DirectionColumn = 0,
        CurrencyColumn = 1,
        AmountColumn = 2,
        AddressColumn = 3,
        TimeColumn = 4,
        StatusColumn = 5,
        ColumnCount = 6
    };

    // What GetMetaInfo gives for a cell: the page asks Amount for the amount column and
    // Address for the address column.
    enum class MetaDataType { Amount = 0, Address = 1 };
    struct MetaInfo {
        MetaDataType type;
        // "amount", "txid" or "address" with its UTF-8 text, in order.
        std::vector<std::pair<std::string, std::string>> pairs;
    };

    // Follows the histories of the wallet's accounts (those it has now) and starts the read of
    // the stored history on the wallet's background in the next pass of the event loop; the
    // wallet, or the accounts, `stored` and `background`, must outlive the model.
    TransactionsHistoryTableModel(const wallet::WalletInterface* wallet, QObject* parent = nullptr);
    TransactionsHistoryTableModel(const std::vector<wallet::WalletAccount*>& accounts,
        const wallet::StoredHistory& stored, wallet::Background& background, QObject* parent = nullptr);
    ~TransactionsHistoryTableModel() override;

    // Amount: always a result; one "amount" pair with the amount text the cell shows (a sent
    // entry's amount and fee added up) when the row holds an entry, empty when the cell shows
    // none. Address: nothing when the cell has no display text; otherwise "txid"
    // with the entry's hash (when the row holds an entry), then one "address" pair per
    // blank-separated word of the cell's text, the words of the contract and token call labels
    // left out.
    std::optional<MetaInfo> GetMetaInfo(const QModelIndex& index, MetaDataType type) const;
    // The row whose cell in the amount or the time column shows the text with the most
    // characters (the cells' font is monospaced: the widest), the first of equals; -1 for an
    // empty table or another column. One pass over the rows' lengths.
    int WidestRow(Column column) const;
    // A copy of the entry the row shows; nothing outside the table.
    std::optional<core::AddressHistoryEntry> GetElementByIndex(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // None: the table shows no header texts.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The look shared by every cell; an empty value where there is none for `role`.
    QVariant GetDefaultCellValue(const QModelIndex& index, int role) const;

public slots:
    // Merges an account's history (or the stored one), re-sorts and tells the views.
    void OnHistoryUpdated(const kalvren::core::AddressHistory& history);
    // Removes every row of the transactions, telling the views of each.
    void OnHistoryDropped(const QStringList& txHashes);
    // Reads every stored history entry on Qt's global thread pool and merges the rows that no
    // announcement brought meanwhile. Nothing read, nothing merged; a failed read is logged
    // and not retried. A load started while one runs replaces it.
    void LoadFromDatabase();

private:
    // The stored rows, and the rows' icons drawn for screens of `ratio` device pixels to a pixel
    // (none without a ratio), as the load gives them.
    struct Stored {
        HistoryRows rows;
        std::vector<std::pair<QString, QImage>> icons;
    };
    static std::shared_ptr<Stored> ReadStored(const wallet::StoredHistory& source, std::optional<qreal> ratio);
    void OnLoaded();
    // An account's announcement: a pass's entries, or the transactions it took out.
    struct Announcement {
        core::AddressHistory merged;
        QStringList dropped;
    };
    // Keeps an account's announcement for a later turn; MergeNextAnnounced takes them in order.
    void OnAnnounced(const kalvren::core::AddressHistory& history);
    void OnAnnouncedDrop(const QStringList& txHashes);
    void MergeNextAnnounced();
    // Announces the rows Merge added and tells the views of the new order.
    void ShowMerged(std::size_t added);
    QVariant ColumnData(const core::AddressHistoryEntry& entry, int column, int role) const;
    // The icon of the file, loaded once: an SVG icon made anew reads its file at every paint.
    QVariant Icon(const QString& path) const;

    HistoryRows m_rows;
    // The rows the views have been told of; the rest of m_rows is not shown yet.
    int m_rowCount = 0;
    // Empty when the read failed or found nothing; already sorted.
    const wallet::StoredHistory& m_stored;
    wallet::Background& m_background;
    QFutureWatcher<std::shared_ptr<Stored>> m_load;
    // The accounts' announcements not merged yet, oldest first, and the timer that merges the
    // next one.
    std::deque<Announcement> m_announced;
    QTimer* const m_nextAnnounced;
    // By file; filled as the cells ask, and with the icons the load drew.
    mutable QHash<QString, QIcon> m_icons;
};

} // namespace kalvren::models
