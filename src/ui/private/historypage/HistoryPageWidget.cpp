#include "historypage/HistoryPageWidget.h"

#include "ui_HistoryPageWidget.h"

#include "delegates/IconItemDelegate.h"
#include "models/NotificationsTableModel.h"
#include "models/TransactionsHistoryTableModel.h"
#include "widgets/TransactionsLogTableView.h"
#include "widgetutils/WidgetUtils.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>

#include <algorithm>

using kalvren::models::NotificationsTableModel;
using kalvren::models::TransactionsHistoryTableModel;

namespace {

// Shows the log's table when its model has rows, else the empty-state page.
void ShowHistoryLogOrEmptyPage(const QAbstractItemModel& model, QTableView* table, QStackedWidget* stack)
{
    if (model.rowCount() > 0) {
        // Hidden and shown again, the table lays its rows out anew.
        table->hide();
        table->show();
        stack->setCurrentIndex(1);
    } else {
        stack->setCurrentIndex(0);
    }
}

// Sets the column as wide as the cell of `row` needs unbounded, with the style's margins and the
// item padding of the page's style sheet; unchanged without a row.
void FitColumnToRow(QTableView* table, int column, int row)
{
    if (row < 0)
        return;
    const QModelIndex cell = table->model()->index(row, column);
    QStyleOptionViewItem unbounded;
    unbounded.widget = table;
    QHeaderView* header = table->horizontalHeader();
    header->resizeSection(
        column, std::max(header->minimumSectionSize(), table->itemDelegate(cell)->sizeHint(unbounded, cell).width()));
}

// The table's common setup: no frame, grid, editing, selection, focus or tab navigation, rows
// of one line without a header, the vertical scroll bar always shown and the horizontal one never.
void SetupHistoryLogTable(QTableView* table)
{
    table->setWordWrap(false);
    table->setFocusPolicy(Qt::NoFocus);
    table->setFrameShape(QFrame::NoFrame);
    table->setShowGrid(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setTabKeyNavigation(false);
    table->setDropIndicatorShown(false);
    table->verticalHeader()->hide();
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->horizontalHeader()->setStretchLastSection(false);
    table->horizontalHeader()->setHighlightSections(false);
}

void SetFixedHistoryColumnWidth(QHeaderView* header, int column, int width)
{
    header->setSectionResizeMode(column, QHeaderView::Fixed);
    header->resizeSection(column, width);
}

} // namespace

HistoryPageWidget::HistoryPageWidget(const kalvren::wallet::WalletInterface* wallet, Informer* channel,
    NotificationsTableModel* notifications, QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::HistoryPageWidget>())
    , m_channel(channel)
    , m_notificationsModel(notifications)
{
    m_ui->setupUi(this);
    m_ui->btnOrders->hide();

    m_transactionsModel = new TransactionsHistoryTableModel(wallet, this);
    connect(m_transactionsModel, &QAbstractItemModel::dataChanged, this,
        &HistoryPageWidget::OnTransactionsHistoryModelDataChanged);
    connect(m_notificationsModel, &QAbstractItemModel::dataChanged, this,
        &HistoryPageWidget::OnNotificationsTableModelDataChanged);

    SetupTransactionsTable();
    SetupNotificationsTable();
    // The log, older than the page, may have rows already.
    OnNotificationsTableModelDataChanged();

    connect(m_ui->btnTransactions, &QPushButton::clicked, this, [this] { m_ui->stackedWidget->setCurrentIndex(1); });
    connect(m_ui->btnNotifications, &QPushButton::clicked, this, [this] { m_ui->stackedWidget->setCurrentIndex(2); });
}

HistoryPageWidget::~HistoryPageWidget() = default;

void HistoryPageWidget::SetupTransactionsTable()
{
    kalvren::widgets::TransactionsLogTableView* table = m_ui->TransactionsTableView;
    table->setModel(m_transactionsModel);
    SetupHistoryLogTable(table);
    table->horizontalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(40);
    for (int column : { TransactionsHistoryTableModel::DirectionColumn, TransactionsHistoryTableModel::CurrencyColumn,
             TransactionsHistoryTableModel::StatusColumn })
        table->setItemDelegateForColumn(column, new IconItemDelegate(this));
    QHeaderView* header = table->horizontalHeader();
    // The style's minimum would widen the narrowest column.
    header->setMinimumSectionSize(30);
    SetFixedHistoryColumnWidth(header, TransactionsHistoryTableModel::DirectionColumn, 30);
    SetFixedHistoryColumnWidth(header, TransactionsHistoryTableModel::CurrencyColumn, 40);
    // As wide as their widest texts need with the item padding (FitTransactionsColumns): sized
    // from every cell by the header, a history of years would hold up the screen at each change.
    header->setSectionResizeMode(TransactionsHistoryTableModel::AmountColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(TransactionsHistoryTableModel::AddressColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(TransactionsHistoryTableModel::TimeColumn, QHeaderView::Fixed);
    SetFixedHistoryColumnWidth(header, TransactionsHistoryTableModel::StatusColumn, 40);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this,
        &HistoryPageWidget::OnTransactionsTableViewCustomContextMenuRequested);
    connect(table, &kalvren::widgets::TransactionsLogTableView::CellClicked, this,
        &HistoryPageWidget::OnTransactionsTableViewCellClicked);
}

void HistoryPageWidget::SetupNotificationsTable()
{
    QTableView* table = m_ui->NotificationsTableView;
    table->setModel(m_notificationsModel);
    SetupHistoryLogTable(table);
    table->verticalHeader()->setDefaultSectionSize(32);
    table->setItemDelegateForColumn(NotificationsTableModel::ArrowColumn, new IconItemDelegate(this));
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(NotificationsTableModel::TypeColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(NotificationsTableModel::TimeColumn, QHeaderView::ResizeToContents);
    SetFixedHistoryColumnWidth(header, NotificationsTableModel::ArrowColumn, 40);
    header->setSectionResizeMode(NotificationsTableModel::MessageColumn, QHeaderView::Stretch);
}

void HistoryPageWidget::OnTransactionsHistoryModelDataChanged()
{
    FitTransactionsColumns();
    m_ui->transactions_log_stacked_widget->setCurrentIndex(m_transactionsModel->rowCount() > 0 ? 1 : 0);
}

void HistoryPageWidget::FitTransactionsColumns()
{
    for (const auto column : { TransactionsHistoryTableModel::AmountColumn, TransactionsHistoryTableModel::TimeColumn })
        FitColumnToRow(m_ui->TransactionsTableView, column, m_transactionsModel->WidestRow(column));
}

void HistoryPageWidget::OnNotificationsTableModelDataChanged()
{
    ShowHistoryLogOrEmptyPage(
        *m_notificationsModel, m_ui->NotificationsTableView, m_ui->notifications_log_stacked_widget);
}

std::vector<std::pair<std::string, std::string>> HistoryPageWidget::CopyableValues(const QModelIndex& index) const
{
    using MetaDataType = TransactionsHistoryTableModel::MetaDataType;
    if (!index.isValid() || index.model() != m_transactionsModel)
        return {};
    MetaDataType type;
    if (index.column() == TransactionsHistoryTableModel::AmountColumn)
        type = MetaDataType::Amount;
    else if (index.column() == TransactionsHistoryTableModel::AddressColumn)
        type = MetaDataType::Address;
    else
        return {};
    // An amount the cell cannot show (no decimal, an unknown currency) is no amount to copy.
    if (type == MetaDataType::Amount && index.data(Qt::DisplayRole).toString().isEmpty())
        return {};
    std::optional<TransactionsHistoryTableModel::MetaInfo> info = m_transactionsModel->GetMetaInfo(index, type);
    if (!info)
        return {};
    std::vector<std::pair<std::string, std::string>> values;
    for (auto& pair : info->pairs) {
        if (!pair.second.empty())
            values.push_back(std::move(pair));
    }
    return values;
}

void HistoryPageWidget::OnTransactionsTableViewCellClicked(Qt::MouseButton button, const QModelIndex& index)
{
    if (button != Qt::LeftButton || !index.isValid() || index.model() != m_transactionsModel)
        return;
    const int column = index.column();
    const bool valueCell = column == TransactionsHistoryTableModel::AmountColumn
        || column == TransactionsHistoryTableModel::AddressColumn;
    if (!valueCell) {
        const auto entry = m_transactionsModel->GetElementByIndex(index.row());
        if (entry && !entry->tx_hash.empty())
            kalvren::utils::CopyAndAnnounce(
                kalvren::utils::CopiedValueName("txid"), QString::fromStdString(entry->tx_hash), m_channel);
        return;
    }
    for (const auto& [key, value] : CopyableValues(index)) {
        if (key == "address" || key == "amount") {
            const QString name = kalvren::utils::CopiedValueName(QString::fromStdString(key));
            kalvren::utils::CopyAndAnnounce(name, QString::fromStdString(value), m_channel);
            return;
        }
    }
}

void HistoryPageWidget::OnTransactionsTableViewCustomContextMenuRequested(const QPoint& pos)
{
    kalvren::widgets::TransactionsLogTableView* table = m_ui->TransactionsTableView;
    const auto values = CopyableValues(table->indexAt(pos));
    if (values.empty())
        return;

    // A child of the table, so that the page's style sheet reaches it.
    QMenu menu(table);
    for (const auto& [key, value] : values) {
        QAction* action
            = kalvren::utils::AddCopyAction(menu, QString::fromStdString(key), QString::fromStdString(value));
        connect(action, &QAction::triggered, this, &HistoryPageWidget::OnTransactionsTableViewActionTriggered);
    }
    // The point is in the viewport's coordinates.
    menu.exec(table->viewport()->mapToGlobal(pos));
}

void HistoryPageWidget::OnTransactionsTableViewActionTriggered()
{
    const auto* action = qobject_cast<const QAction*>(sender());
    if (action == nullptr)
        return;
    kalvren::utils::CopyAndAnnounce(kalvren::utils::CopiedValueName(kalvren::utils::CopyActionKey(*action)),
        kalvren::utils::CopyActionValue(*action), m_channel);
}
