#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class Informer;
class QModelIndex;
class QPoint;

namespace Ui {
class HistoryPageWidget;
}
namespace kalvren::wallet {
class WalletInterface;
}
namespace kalvren::models {
class NotificationsTableModel;
class TransactionsHistoryTableModel;
} // namespace kalvren::models

// The history screen: the wallet's transaction history over every account and the
// notifications log it is given, each on a tab of its
// own (NOTIFICATIONS is shown first) with an empty-state page until its model has rows. The
// ORDERS tab of the form stays hidden.
//
// In the transactions log a left click on an amount or an addresses cell copies the amount
// shown (without the currency) or the first address, one on any other cell of a row the
// transaction id; a right click on an amount or an addresses cell opens a menu with one copy
// entry per value of the cell (the transaction id first on an addresses cell). Every copy goes
// to the system clipboard, is announced on `channel` as what it copied ("Amount copied: 0.5",
// "Address copied: <address>", "Transaction id copied: <id>", the value whole) and logged at
// info level; empty values are neither copied nor offered.
//
// GUI thread only.
class HistoryPageWidget : public QWidget {
    Q_OBJECT

public:
    // The wallet is only handed to the transaction history model, which follows its accounts;
    // `channel` and `notifications` (a log of `channel`, made before the page so that it holds
    // what came earlier) outlive the page.
    HistoryPageWidget(const kalvren::wallet::WalletInterface* wallet, Informer* channel,
        kalvren::models::NotificationsTableModel* notifications, QWidget* parent);
    ~HistoryPageWidget() override;

private slots:
    void OnTransactionsHistoryModelDataChanged();
    void OnNotificationsTableModelDataChanged();
    void OnTransactionsTableViewCellClicked(Qt::MouseButton button, const QModelIndex& index);
    void OnTransactionsTableViewCustomContextMenuRequested(const QPoint& pos);
    void OnTransactionsTableViewActionTriggered();

private:
    void SetupTransactionsTable();
    void SetupNotificationsTable();
    // The amount and time columns as wide as their widest cells need.
    void FitTransactionsColumns();
    // The (key, value) pairs to copy from a cell of the amount or addresses column, without the
    // empty values; none for another column, a cell outside the table, or an amount cell that
    // shows no amount.
    std::vector<std::pair<std::string, std::string>> CopyableValues(const QModelIndex& index) const;

    std::unique_ptr<Ui::HistoryPageWidget> m_ui;
    Informer* const m_channel;
    kalvren::models::TransactionsHistoryTableModel* m_transactionsModel;
    kalvren::models::NotificationsTableModel* const m_notificationsModel;
};
