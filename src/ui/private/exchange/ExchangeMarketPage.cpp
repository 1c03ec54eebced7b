#include "exchange/ExchangeMarketPage.h"

#include "ui_ExchangeMarketPage.h"

#include "delegates/ButtonStyledItemDelegate.h"
#include "delegates/IconItemDelegate.h"
#include "exchange/ExchangeLists.h"
#include "exchange/PairPicker.h"
#include "exchange/SwapsTableView.h"
#include "informer/Informer.h"
#include "models/OrdersTableModel.h"
#include "models/SwapsTableModel.h"
#include "wallet/TradingDeskInterface.h"
#include "wallet/WalletInterface.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>

using kalvren::core::api::NotificationType;
using kalvren::models::OrdersTableModel;
using kalvren::models::SwapsTableModel;

using kalvren::orderservice::order::Order;
using kalvren::wallet::AcceptHandshakeInterface;

namespace {

constexpr const char* kMarketPageLockText = "Check swap ability ...";
constexpr int kTextColumns[] = { OrdersTableModel::SpendColumn, OrdersTableModel::ReceiveColumn,
    OrdersTableModel::RateColumn };
// What a cell adds around its text.
constexpr int kCellPadding = 12;
// A button is a widget of its own with two style sheets to apply: this many per turn of the
// event loop keeps each turn well within a frame.
constexpr int kButtonsPerTurn = 4;

} // namespace

ExchangeMarketPage::ExchangeMarketPage(
    kalvren::wallet::WalletInterface* wallet, Informer* informer, QWidget* parent, std::chrono::milliseconds answerWait)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::ExchangeMarketPage>())
    , m_wallet(wallet)
    , m_informer(informer)
    , m_answerWait(answerWait)
    , m_buttonsTimer(new QTimer(this))
{
    m_ui->setupUi(this);
    m_pairPicker = new kalvren::exchange::PairPicker(m_wallet,
        { m_ui->LeftCurrencyComboBox, m_ui->RightCurrencyComboBox, m_ui->LeftCurrencyIcon, m_ui->RightCurrencyIcon,
            m_ui->ArrowIcon, m_ui->SwapNetworkFeeLabel, m_ui->ToNetworkFeeLabel },
        kalvren::exchange::PairPicker::LeftRefresh::NetworkFee, this);
    connect(m_wallet->GetAcceptHandshake(), &AcceptHandshakeInterface::AcceptEnded, this,
        [this](const Order&, AcceptHandshakeInterface::Outcome outcome) { OnAcceptEnded(outcome); });

    m_ordersModel = new OrdersTableModel(&m_wallet->GetTradingDesk()->GetBook(), m_wallet->GetBackground(),
        OrdersTableModel::OtherUsersOrders, OrdersTableModel::ByRate, true, this);
    connect(m_ordersModel, &QAbstractItemModel::dataChanged, this, &ExchangeMarketPage::OnOrdersTableModelDataChanged);
    connect(m_wallet, &kalvren::wallet::WalletInterface::ReachabilityChanged, this,
        &ExchangeMarketPage::OnOrdersTableModelDataChanged);
    auto* buttons = new kalvren::delegates::ButtonStyledItemDelegate(this);
    QTableView* orders = m_ui->ActiveOrdersTableView;
    orders->setModel(m_ordersModel);
    orders->setItemDelegateForColumn(OrdersTableModel::ArrowColumn, new IconItemDelegate(orders));
    orders->setItemDelegateForColumn(OrdersTableModel::ButtonColumn, buttons);
    kalvren::exchange::SetUpOrdersTable(orders);
    // Sized by FitTextColumns: laying out every row of a long book would hold up the screen.
    for (int column : kTextColumns)
        orders->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);

    m_swapsModel = new SwapsTableModel(m_wallet->GetSwapFeed(), SwapsTableModel::SwapsInProgress, this);
    kalvren::exchange::FollowRows(m_swapsModel, this, [this] { OnSwapsTableModelDataChanged(); });
    m_swapsView = new kalvren::views::SwapsTableView(informer, m_ui->swaps_in_progress_page);
    m_swapsView->setObjectName("SwapInProgressTableView");
    m_ui->swaps_in_progress_layout->addWidget(m_swapsView, 0, 0);
    m_swapsView->SetDefaultColumnSizeHints({ 100, 70, 100, 100, 100 });
    m_swapsView->SetModel(m_swapsModel);

    // After OnOrdersTableModelDataChanged, which sets the heights this corrects.
    connect(m_ordersModel, &QAbstractItemModel::dataChanged, this, &ExchangeMarketPage::ShowEveryOrder);
    // The order is read at the click: a book change before the handshake starts must not put
    // another order under the button.
    connect(buttons, &kalvren::delegates::ButtonStyledItemDelegate::Clicked, this, [this](const QModelIndex& index) {
        Order order;
        if (index.isValid() && index.model() == m_ordersModel && index.column() == OrdersTableModel::ButtonColumn
            && m_ordersModel->GetOrderWithIndex(static_cast<unsigned>(index.row()), order))
            QMetaObject::invokeMethod(this, [this, order] { OnOrderChosen(order); }, Qt::QueuedConnection);
    });

    m_buttonsTimer->setSingleShot(true);
    m_buttonsTimer->setInterval(0);
    connect(m_buttonsTimer, &QTimer::timeout, this, &ExchangeMarketPage::ShowVisibleButtons);
    QScrollBar* scroll = m_ui->scrollArea->verticalScrollBar();
    connect(scroll, &QScrollBar::valueChanged, this, &ExchangeMarketPage::ShowVisibleButtons);
    connect(scroll, &QScrollBar::rangeChanged, this, &ExchangeMarketPage::ShowVisibleButtons);
    m_ui->scrollArea->viewport()->installEventFilter(this);

    SetupCurrencySwitchers();
    OnOrdersTableModelDataChanged();
    OnSwapsTableModelDataChanged();
}

ExchangeMarketPage::~ExchangeMarketPage() = default;

bool ExchangeMarketPage::IsCheckingSwapAbility() const
{
    return m_wallet->GetAcceptHandshake()->IsAccepting();
}

void ExchangeMarketPage::OnOrderChosen(const Order& order)
{
    switch (m_wallet->GetAcceptHandshake()->Accept(order, m_answerWait)) {
    case AcceptHandshakeInterface::Start::Started:
        m_informer->Lock(kMarketPageLockText);
        break;
    case AcceptHandshakeInterface::Start::NotConnected:
        emit m_informer->newMessage(Notification(NotificationType::Warning, QString(kAcceptNotSentText)));
        break;
    case AcceptHandshakeInterface::Start::Busy:
        break;
    }
}

void ExchangeMarketPage::OnAcceptEnded(AcceptHandshakeInterface::Outcome outcome)
{
    switch (outcome) {
    case AcceptHandshakeInterface::Outcome::MakerRefused:
        m_informer->Modal("WARNING", "Maker does not have enough funds to swap at the moment", "", "CLOSE");
        break;
    case AcceptHandshakeInterface::Outcome::TimedOut:
        m_informer->Modal("WARNING", "Swap check ability timeout exceeded", "", "CLOSE");
        break;
    case AcceptHandshakeInterface::Outcome::NotSent:
        emit m_informer->newMessage(Notification(NotificationType::Warning, QString(kAcceptNotSentText)));
        break;
    // The own wallet's refusal was told by its check.
    case AcceptHandshakeInterface::Outcome::OwnRefusal:
    case AcceptHandshakeInterface::Outcome::Accepted:
        break;
    }
    // The question's event loop may have started the next handshake.
    if (!m_wallet->GetAcceptHandshake()->IsAccepting())
        m_informer->Unlock();
}

void ExchangeMarketPage::SetupCurrencySwitchers()
{
    connect(m_pairPicker, &kalvren::exchange::PairPicker::PairChanged, this, &ExchangeMarketPage::OnPairChanged);
    m_pairPicker->Start();
}

void ExchangeMarketPage::OnPairChanged()
{
    m_ordersModel->SetTradePairFilter(m_pairPicker->GetPair());
}

const std::pair<kalvren::core::api::CurrencyUnit, kalvren::core::api::CurrencyUnit>&
ExchangeMarketPage::GetTradePair() const
{
    return m_pairPicker->GetPair();
}

bool ExchangeMarketPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->scrollArea->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        m_buttonsTimer->start();
    return QWidget::eventFilter(watched, event);
}

void ExchangeMarketPage::OnOrdersTableModelDataChanged()
{
    kalvren::exchange::ShowListOrEmptyPage(m_ui->ActiveOrdersTableView, m_ordersModel->rowCount() == 0,
        m_ui->active_orders_stacked_widget, m_ui->active_orders_empty_page, m_ui->active_orders_page);
    // An empty book from a server out of reach, or from none at all, is not a market without orders.
    QString empty = tr("No active orders yet");
    if (!m_wallet->OrderBookConfigured())
        empty = tr("No order-book server configured");
    else if (m_wallet->OrderBookUnreachable())
        empty = tr("The order-book server cannot be reached");
    m_ui->active_orders_empty_label->setText(empty);
}

void ExchangeMarketPage::OnSwapsTableModelDataChanged()
{
    kalvren::exchange::ShowListOrEmptyPage(m_swapsView, m_swapsModel->rowCount() == 0,
        m_ui->swaps_in_progress_stacked_widget, m_ui->swaps_in_progress_empty_page, m_ui->swaps_in_progress_page);
}

void ExchangeMarketPage::FitTextColumns()
{
    // The cells' font is monospaced: the text with the most characters is the widest.
    QHeaderView* header = m_ui->ActiveOrdersTableView->horizontalHeader();
    for (int column : kTextColumns) {
        const QString widest = m_ordersModel->WidestText(static_cast<OrdersTableModel::Column>(column));
        const QVariant font = m_ordersModel->index(0, column).data(Qt::FontRole);
        const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : this->font());
        header->resizeSection(column,
            std::max(header->minimumSectionSize(), metrics.horizontalAdvance(widest) + kCellPadding));
    }
}

void ExchangeMarketPage::ShowEveryOrder()
{
    FitTextColumns();
    QTableView* view = m_ui->ActiveOrdersTableView;
    view->setMinimumHeight(view->horizontalHeader()->height() + view->verticalHeader()->length());
    // Once the layout has given the table its new height.
    m_buttonsTimer->start();
}

void ExchangeMarketPage::ShowVisibleButtons()
{
    // A button is a widget of its own: only the rows in sight, and a screen's height around them,
    // get theirs, so that a book of thousands opens and changes without holding up the screen;
    // and they come a few per turn, those in sight first.
    QTableView* view = m_ui->ActiveOrdersTableView;
    QWidget* sight = m_ui->scrollArea->viewport();
    const int rows = m_ordersModel->rowCount();
    if (rows == 0 || !view->isVisible())
        return;
    const int top = view->viewport()->mapFrom(sight, QPoint(0, 0)).y();
    const int height = sight->height();
    const auto rowAt = [view](int y, int outside) {
        const int row = view->rowAt(y);
        return row < 0 ? outside : row;
    };
    const int first = rowAt(std::max(0, top - height), 0);
    const int firstInSight = rowAt(std::max(0, top), 0);
    const int lastInSight = rowAt(top + height, rows - 1);
    const int last = rowAt(top + 2 * height, rows - 1);
    int budget = kButtonsPerTurn;
    for (const auto& [from, to] : { std::pair(firstInSight, lastInSight), std::pair(lastInSight + 1, last),
             std::pair(first, firstInSight - 1) }) {
        for (int row = from; row <= to; ++row) {
            const QModelIndex button = m_ordersModel->index(row, OrdersTableModel::ButtonColumn);
            if (view->isPersistentEditorOpen(button))
                continue;
            if (budget-- == 0) {
                m_buttonsTimer->start();
                return;
            }
            view->openPersistentEditor(button);
        }
    }
}
