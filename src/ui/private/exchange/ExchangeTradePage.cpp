// The trade page's form: the pair, the balance and fees, the lists, and placing an order.
#include "exchange/ExchangeTradePage.h"

#include "ui_ExchangeTradePage.h"

#include "common/Log.h"
#include "currency/AmountDigits.h"
#include "delegates/ButtonStyledItemDelegate.h"
#include "delegates/IconItemDelegate.h"
#include "exchange/ExchangeLists.h"
#include "exchange/PairPicker.h"
#include "exchange/SwapsTableView.h"
#include "exchange/TradeFigures.h"
#include "informer/Informer.h"
#include "models/OrdersTableModel.h"
#include "models/SwapsTableModel.h"
#include "wallet/QuotesManager.h"
#include "wallet/TradingDeskInterface.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletInterface.h"

#include <QEvent>
#include <QTimer>

namespace {

using kalvren::core::api::NotificationType;
using kalvren::models::OrdersTableModel;
using kalvren::models::SwapsTableModel;

constexpr int kTradePageSwapAbilityWaitMs = 30000;
constexpr int kTradePageOrderSendingWaitMs = 10000;
constexpr int kTradePageMarketInfoIntervalMs = 180000;

constexpr const char* kTradePageNormalAmountStyle
    = "QLineEdit { border-radius: 2px; border: none; color: #ffffff; font-weight: 300; font-size: 12px; "
      "background-color: #393c43; font-family: \"Roboto Mono\"; padding-left: 5px; }";
constexpr const char* kTradePageFailedAmountStyle
    = "QLineEdit { border-radius: 2px; border: 2px solid #68232b; color: #ffffff; font-weight: 300; font-size: 12px; "
      "background-color: #393c43; font-family: \"Roboto Mono\"; padding-left: 5px; }";

// A positive number, as the user typed it.
bool IsPositiveTradeAmount(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && value > 0;
}

} // namespace

ExchangeTradePage::ExchangeTradePage(
    kalvren::wallet::WalletInterface* wallet, QuotesManager* quotes, Informer* informer, QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::ExchangeTradePage>())
    , m_wallet(wallet)
    , m_quotes(quotes)
    , m_informer(informer)
    , m_swapAbilityTimer(new QTimer(this))
    , m_orderSendingTimer(new QTimer(this))
    , m_marketInfoTimer(new QTimer(this))
{
    qRegisterMetaType<kalvren::core::api::Balance>("kalvren::core::api::Balance");
    qRegisterMetaType<MarketInfo>("MarketInfo");
    qRegisterMetaType<kalvren::core::api::CurrencyUnit>("kalvren::core::api::CurrencyUnit");
    m_ui->setupUi(this);
    m_pairPicker = new kalvren::exchange::PairPicker(m_wallet,
        { m_ui->LeftCurrencySwitchComboBox, m_ui->RightCurrencySwitchComboBox, m_ui->LeftCurrencyIcon,
            m_ui->RightCurrencyIcon, m_ui->ArrowIco, m_ui->SwapNetworkFeeLabel, m_ui->ToNetworkFeeLabel },
        kalvren::exchange::PairPicker::LeftRefresh::BalanceAndNetworkFee, this);

    connect(m_ui->SpendCount, &QLineEdit::textChanged, this, &ExchangeTradePage::OnSpendCountLineEditTextChanged,
        Qt::QueuedConnection);
    connect(m_ui->SpendCount, &QLineEdit::textEdited, this, &ExchangeTradePage::OnSpendCountLineEditTextEdited);
    connect(m_ui->GetCount, &QLineEdit::textChanged, this, &ExchangeTradePage::OnGetCountLineEditTextChanged,
        Qt::QueuedConnection);
    connect(m_ui->GetCount, &QLineEdit::textEdited, this, &ExchangeTradePage::OnGetCountLineEditTextEdited);

    m_swapAbilityTimer->setObjectName("swap_ability_timer");
    m_swapAbilityTimer->setInterval(kTradePageSwapAbilityWaitMs);
    m_orderSendingTimer->setObjectName("order_sending_timer");
    m_orderSendingTimer->setInterval(kTradePageOrderSendingWaitMs);
    connect(m_swapAbilityTimer, &QTimer::timeout, this, &ExchangeTradePage::OnWaitCheckSwapAbilityTimerTimeout);
    connect(m_orderSendingTimer, &QTimer::timeout, this, &ExchangeTradePage::OnWaitOrderSendingTimerTimeout);
    m_marketInfoTimer->setObjectName("market_info_timer");
    connect(m_marketInfoTimer, &QTimer::timeout, this, &ExchangeTradePage::OnCurrencyMarketInfoTimerTimeout);
    m_marketInfoTimer->start(kTradePageMarketInfoIntervalMs);

    for (const kalvren::wallet::WalletAccount* account : m_wallet->GetAccounts())
        connect(account, &kalvren::wallet::WalletAccount::BalanceUpdated, this,
            [this, account](const kalvren::core::api::Balance& balance) { OnBalanceUpdated(*account, balance); },
            Qt::QueuedConnection);

    connect(m_quotes, &QuotesManager::QuotesRequestComplete, this, &ExchangeTradePage::OnCurrencyMarketInfoReceived,
        Qt::QueuedConnection);
    RequestCurrencyMarketInfo(true);
    QTimer::singleShot(0, this, &ExchangeTradePage::OnCurrencyMarketInfoTimerTimeout);

    connect(m_wallet, &kalvren::wallet::WalletInterface::SwapAbilityChecked, this,
        &ExchangeTradePage::OnWalletSwapAbilityChecked, Qt::QueuedConnection);
    connect(m_wallet->GetTradingDesk(), &kalvren::wallet::TradingDeskInterface::OrderCreated, this,
        &ExchangeTradePage::OnOrderClientOrderCreated);
    connect(m_ui->btnPlaceOrder, &QPushButton::clicked, this, &ExchangeTradePage::OnBtnPlaceOrderClicked);

    SetupTables();
    SetupCurrencySwitchers();
    m_ui->rateLabel->setText(QStringLiteral("0.0"));
}

ExchangeTradePage::~ExchangeTradePage() = default;

// The lists

void ExchangeTradePage::SetupTables()
{
    m_ordersModel = new OrdersTableModel(&m_wallet->GetTradingDesk()->GetBook(), m_wallet->GetBackground(),
        OrdersTableModel::OwnOrders, OrdersTableModel::ClientOrder, false, this);
    connect(m_ordersModel, &QAbstractItemModel::dataChanged, this, &ExchangeTradePage::OnOrdersTableModelDataChanged);
    auto* buttons = new kalvren::delegates::ButtonStyledItemDelegate(this);
    QTableView* orders = m_ui->ActiveOrdersTableView;
    orders->setModel(m_ordersModel);
    orders->setItemDelegateForColumn(OrdersTableModel::ArrowColumn, new IconItemDelegate(this));
    orders->setItemDelegateForColumn(OrdersTableModel::ButtonColumn, buttons);
    kalvren::exchange::SetUpOrdersTable(orders);

    const auto makeList = [this](SwapsTableModel::Filter filter, const char* name, QWidget* page, QLayout* layout) {
        auto* model = new SwapsTableModel(m_wallet->GetSwapFeed(), filter, this);
        auto* view = new kalvren::views::SwapsTableView(m_informer, page);
        view->setObjectName(name);
        layout->addWidget(view);
        view->SetDefaultColumnSizeHints({ 100, 70, 100, 100, 100 });
        view->SetModel(model);
        return std::make_pair(model, view);
    };
    std::tie(m_swapsModel, m_swapsView) = makeList(SwapsTableModel::SwapsInProgress, "SwapInProgressTableView",
        m_ui->swaps_in_progress_page, m_ui->swaps_in_progress_layout);
    std::tie(m_finishedSwapsModel, m_finishedSwapsView) = makeList(SwapsTableModel::FinishedSwaps,
        "FinishedSwapsTableView", m_ui->recent_swaps_page, m_ui->recent_swaps_layout);
    kalvren::exchange::FollowRows(m_swapsModel, this, [this] { OnSwapsTableModelDataChanged(); });
    kalvren::exchange::FollowRows(m_finishedSwapsModel, this, [this] { OnFinishedSwapsTableModelDataChanged(); });

    // After OnOrdersTableModelDataChanged, which sets the heights this corrects.
    connect(m_ordersModel, &QAbstractItemModel::dataChanged, this,
        [this] { kalvren::exchange::ShowEveryOrder(m_ui->ActiveOrdersTableView); });
    connect(buttons, &kalvren::delegates::ButtonStyledItemDelegate::Clicked, this, &ExchangeTradePage::OnRevokeClicked,
        Qt::QueuedConnection);
    OnOrdersTableModelDataChanged();
    OnSwapsTableModelDataChanged();
    OnFinishedSwapsTableModelDataChanged();
}

void ExchangeTradePage::OnOrdersTableModelDataChanged()
{
    kalvren::exchange::ShowListOrEmptyPage(m_ui->ActiveOrdersTableView, m_ordersModel->rowCount() == 0,
        m_ui->active_orders_stacked_widget, m_ui->active_orders_empty_page, m_ui->active_orders_page);
}

void ExchangeTradePage::OnSwapsTableModelDataChanged()
{
    kalvren::exchange::ShowListOrEmptyPage(m_swapsView, m_swapsModel->rowCount() == 0,
        m_ui->swaps_in_progress_stacked_widget, m_ui->swaps_in_progress_empty_page, m_ui->swaps_in_progress_page);
}

void ExchangeTradePage::OnFinishedSwapsTableModelDataChanged()
{
    kalvren::exchange::ShowListOrEmptyPage(m_finishedSwapsView, m_finishedSwapsModel->rowCount() == 0,
        m_ui->recent_swaps_stacked_widget, m_ui->recent_swaps_empty_page, m_ui->recent_swaps_page);
}

void ExchangeTradePage::OnRevokeClicked(const QModelIndex& index)
{
    kalvren::orderservice::order::Order order;
    if (index.column() == OrdersTableModel::ButtonColumn
        && m_ordersModel->GetOrderWithIndex(static_cast<unsigned>(index.row()), order))
        emit WantRevokeOrder(order.id);
}

// The pair, the balance and the fees

void ExchangeTradePage::SetupCurrencySwitchers()
{
    for (QObject* watched : std::initializer_list<QObject*> { m_ui->GetCount, m_ui->SpendCount,
             m_ui->LeftCurrencySwitchComboBox, m_ui->RightCurrencySwitchComboBox })
        watched->installEventFilter(this);
    connect(m_pairPicker, &kalvren::exchange::PairPicker::PairChanged, this, &ExchangeTradePage::OnPairChanged);
    m_pairPicker->Start();
}

void ExchangeTradePage::OnPairChanged()
{
    const auto setDigits = [](kalvren::widgets::InputLineEdit* field, const kalvren::core::api::CurrencyUnit& unit) {
        const kalvren::core::AmountDigits digits = kalvren::core::GetAmountDigits(unit);
        field->SetNumberIntegralDigits(digits.integral);
        field->SetNumberFractionalDigits(digits.fractional);
    };
    setDigits(m_ui->SpendCount, m_pairPicker->GetPair().first);
    setDigits(m_ui->GetCount, m_pairPicker->GetPair().second);
    m_ordersModel->SetTradePairFilter(m_pairPicker->GetPair());
    // Another currency's balance is not known until its account answers.
    const QString spend = m_pairPicker->GetPair().first.name;
    if (spend != m_balanceCurrency) {
        m_balanceCurrency = spend;
        m_ui->balanceLabel->setText(QStringLiteral("..."));
    }
}

std::pair<kalvren::core::api::CurrencyUnit, kalvren::core::api::CurrencyUnit> ExchangeTradePage::GetTradePair() const
{
    return m_pairPicker->GetPair();
}

bool ExchangeTradePage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn && (watched == m_ui->SpendCount || watched == m_ui->GetCount)) {
        SetFailedStyle(false, static_cast<QLineEdit*>(watched));
    }
    return QWidget::eventFilter(watched, event);
}

void ExchangeTradePage::OnBalanceUpdated(
    const kalvren::wallet::WalletAccount& account, const kalvren::core::api::Balance& balance)
{
    if (account.GetCurrencyUnit().name != m_pairPicker->GetPair().first.name)
        return;
    m_ui->balanceLabel->setText(
        kalvren::exchange::BalanceText(balance, account.GetKind(), account.GetCurrencyUnit()));
}

// Placing an order

void ExchangeTradePage::SetFailedStyle(bool failed, QLineEdit* field)
{
    if (failed)
        field->clearFocus();
    field->setStyleSheet(failed ? kTradePageFailedAmountStyle : kTradePageNormalAmountStyle);
}

void ExchangeTradePage::Warn(const QString& text) const
{
    emit m_informer->newMessage(Notification(NotificationType::Warning, text));
    KLOG(kalvren::log::Swaps, kalvren::log::warning) << text.toStdString();
}

void ExchangeTradePage::OnBtnPlaceOrderClicked()
{
    if (!IsPositiveTradeAmount(m_ui->SpendCount->text())) {
        SetFailedStyle(true, m_ui->SpendCount);
        Warn(tr("Incorrect spend value entered"));
        return;
    }
    if (!IsPositiveTradeAmount(m_ui->GetCount->text())) {
        SetFailedStyle(true, m_ui->GetCount);
        Warn(tr("Incorrect get value entered"));
        return;
    }
    SetFailedStyle(false, m_ui->SpendCount);
    SetFailedStyle(false, m_ui->GetCount);
    m_informer->Lock(tr("Check swap ability ..."));
    m_pendingOrder = CreateOrder();
    m_swapAbilityTimer->stop();
    m_swapAbilityTimer->start();
    m_pendingCheckId = QUuid::createUuid();
    m_wallet->CheckSwapAbility(kalvren::wallet::Role::Maker, m_pendingOrder, m_pendingCheckId);
}

kalvren::orderservice::order::Order ExchangeTradePage::CreateOrder() const
{
    kalvren::orderservice::order::Order order;
    const auto& [spendUnit, getUnit] = m_pairPicker->GetPair();
    order.alpha_asset.ledger.name = getUnit.name.toStdString();
    order.alpha_asset.name = getUnit.asset_name.toStdString();
    order.alpha_asset.nominal_amount = m_ui->GetCount->text().toStdString();
    order.beta_asset.ledger.name = spendUnit.name.toStdString();
    order.beta_asset.name = spendUnit.asset_name.toStdString();
    order.beta_asset.nominal_amount = m_ui->SpendCount->text().toStdString();
    return order;
}

void ExchangeTradePage::OnWalletSwapAbilityChecked(bool ok, const QUuid& id)
{
    // The wallet checks for others too.
    if (id != m_pendingCheckId || !m_swapAbilityTimer->isActive())
        return;
    m_pendingCheckId = QUuid();
    m_swapAbilityTimer->stop();
    if (ok) {
        m_informer->Lock(tr("Placing order ..."));
        m_orderSendingTimer->stop();
        m_orderSendingTimer->start();
        m_wallet->GetTradingDesk()->PlaceOrder(m_pendingOrder);
    } else {
        m_informer->Modal(tr("WARNING"), tr("Insufficient funds to swap"), QString(), tr("CLOSE"));
        m_informer->Unlock();
    }
    m_pendingOrder = kalvren::orderservice::order::Order();
}

void ExchangeTradePage::OnOrderClientOrderCreated(const kalvren::orderservice::order::Order& order)
{
    if (!m_orderSendingTimer->isActive() || !m_wallet->GetTradingDesk()->IsOwnOrder(order.id))
        return;
    m_orderSendingTimer->stop();
    m_informer->Unlock();
}

void ExchangeTradePage::OnWaitCheckSwapAbilityTimerTimeout()
{
    if (!m_swapAbilityTimer->isActive())
        return;
    m_swapAbilityTimer->stop();
    m_pendingCheckId = QUuid();
    m_pendingOrder = kalvren::orderservice::order::Order();
    m_informer->Modal(tr("WARNING"), tr("Swap check ability timeout exceeded"), QString(), tr("CLOSE"));
    m_informer->Unlock();
}

void ExchangeTradePage::OnWaitOrderSendingTimerTimeout()
{
    if (!m_orderSendingTimer->isActive())
        return;
    m_orderSendingTimer->stop();
    const QString question = tr("Order sending timeout exceeded. Continue waiting?");
    if (m_informer->Modal(tr("WARNING"), question, tr("YES"), tr("NO"))) {
        m_orderSendingTimer->start();
        return;
    }
    m_informer->Unlock();
    Warn(tr("Failed to send an order to Order Service"));
}
