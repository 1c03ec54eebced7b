#include "send/SendCoinsDialog.h"

#include "ui_SendCoinsDialog.h"

#include "common/Log.h"
#include "currency/AmountDigits.h"
#include "currency/AmountText.h"
#include "currency/CurrencyIdentifiers.h"
#include "informer/DialogTitle.h"
#include "informer/Informer.h"
#include "informer/LockScreen.h"
#include "send/InputStyles.h"
#include "wallet/Background.h"
#include "wallet/QuotesManager.h"
#include "wallet/RecipientAddress.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletInterface.h"
#include "widgetutils/ContentMinimum.h"
#include "widgetutils/DecimalPlaces.h"
#include "widgetutils/UnknownValue.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QTimer>

#include <exception>
#include <stdexcept>

namespace kalvren::widgets {

using core::api::NotificationType;

namespace {

constexpr int kCurrencyDataMs = 5000;
constexpr int kMarketInfoMs = 60000;
constexpr int kAmountInputMs = 500;
// Dollar amounts may have as many integral digits as any amount.
constexpr int kEquivalentIntegralDigits = 77;
// Set on the address field once it has taken the focus at the first unlock.
const char* const kFirstFocus = "first-focus";
const char* const kLockBackgroundStyle = "QWidget#background {background-color: rgba(0, 0, 0, 200);border-radius: 5px; }";

const QColor kActiveColor(0xEC, 0xC3, 0x0E);
const QColor kPendingColor(0xB2, 0xB2, 0xC0);
const QColor kDoneColor(0x16, 0xBF, 0x68);
const QColor kHintColor(0x9B, 0x9B, 0x9B);

} // namespace

SendCoinsDialog::SendCoinsDialog(
    wallet::WalletAccount* account, QuotesManager* quotes, Informer* informer, wallet::Background& background, QWidget* parent)
    : QDialog(parent), m_account(account), m_unit(account->GetCurrencyUnit()),
      m_server(tr("The %1 server").arg((m_unit.parent ? *m_unit.parent : m_unit).name)), m_quotes(quotes), m_informer(informer),
      m_background(background),
      m_currencyDataTimer(new QTimer(this)), m_marketInfoTimer(new QTimer(this)), m_amountInputTimer(new QTimer(this)),
      m_ui(std::make_unique<Ui::SendCoinsDialog>()), m_lockScreen(new LockScreen(this))
{
    m_ui->setupUi(this);
    // Long amounts widen the summary past the amount page's need: the dialog follows.
    utils::KeepMinimumForContent(*this, *m_ui->central_widget);
    // The scroll area fills its content's whole rectangle; the content paints its own rounded
    // one, and the corners outside it stay see-through.
    m_ui->central_widget->setAutoFillBackground(false);
    m_ui->steps_stacked_widget->setCurrentWidget(m_ui->amount_page);
    RegisterMetatypes();
    SetupConnections();
    SetupUi();
    LockUi(true);
    RequestCurrencyData();
    RequestCurrencyMarketInfo(true);
    m_currencyDataTimer->start(kCurrencyDataMs);
    m_amountInputTimer->setInterval(kAmountInputMs);
    m_marketInfoTimer->start(kMarketInfoMs);
    // The program waits for every task before it ends: a search for a sent transaction must not
    // hold it up.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { m_stopSearching.release(); });
}

SendCoinsDialog::~SendCoinsDialog()
{
    // The base class hides the dialog after the form is gone, and the focused field's
    // focus loss must not reach the handlers then.
    for (QLineEdit* field : { static_cast<QLineEdit*>(m_ui->amount_coin_line_edit),
             static_cast<QLineEdit*>(m_ui->amount_equivalent_line_edit) })
        field->disconnect(this);
    m_stopSearching.release();
    // Every task started has its watcher until it has finished; no task outlives the dialog.
    for (auto* watcher : findChildren<QFutureWatcher<void>*>())
        watcher->waitForFinished();
}

void SendCoinsDialog::RegisterMetatypes()
{
    qRegisterMetaType<MarketInfo>("MarketInfo");
    qRegisterMetaType<core::api::CurrencyUnit>("kalvren::core::api::CurrencyUnit");
    qRegisterMetaType<BtcData>("kalvren::widgets::SendCoinsDialog::BtcData");
    qRegisterMetaType<EthData>("kalvren::widgets::SendCoinsDialog::EthData");
    qRegisterMetaType<Erc20Data>("kalvren::widgets::SendCoinsDialog::Erc20Data");
    qRegisterMetaType<CurrencyData>("kalvren::widgets::SendCoinsDialog::CurrencyData");
    qRegisterMetaType<TransactionData>("kalvren::widgets::SendCoinsDialog::TransactionData");
    qRegisterMetaType<SendTransactionData>("kalvren::widgets::SendCoinsDialog::SendTransactionData");
}

QString SendCoinsDialog::DecimalToString(const float100_t& value, int digits)
{
    return QString::fromStdString(core::FormatDecimal(value, digits));
}

void SendCoinsDialog::SetupConnections()
{
    connect(m_currencyDataTimer, &QTimer::timeout, this, &SendCoinsDialog::OnCurrencyDataTimerTimeout);
    connect(m_marketInfoTimer, &QTimer::timeout, this, &SendCoinsDialog::OnCurrencyMarketInfoTimerTimeout);
    connect(m_amountInputTimer, &QTimer::timeout, this, &SendCoinsDialog::OnInputAmountTimerTimeout);
    connect(this, &SendCoinsDialog::CurrencyDataReceived, this, &SendCoinsDialog::OnCurrencyDataReceived, Qt::QueuedConnection);
    connect(this, &SendCoinsDialog::TxFeeReceived, this, &SendCoinsDialog::OnTxFeeReceived, Qt::QueuedConnection);
    connect(this, &SendCoinsDialog::TxFeeSummaryReceived, this, &SendCoinsDialog::OnTxFeeSummaryReceived,
        Qt::QueuedConnection);
    connect(this, &SendCoinsDialog::SendTxReceived, this, &SendCoinsDialog::OnSendTxReceived, Qt::QueuedConnection);
    connect(m_ui->summary_back_push_button, &QPushButton::clicked, this,
        &SendCoinsDialog::OnSummaryBackPushButtonClicked);
    connect(m_ui->summary_send_push_button, &QPushButton::clicked, this,
        &SendCoinsDialog::OnSummarySendPushButtonClicked);
    connect(m_ui->done_got_it_push_button, &QPushButton::clicked, this, &SendCoinsDialog::OnDoneGotItPushButtonClicked);
    connect(m_quotes, &QuotesManager::QuotesRequestComplete, this, &SendCoinsDialog::OnCurrencyMarketInfoReceived,
        Qt::QueuedConnection);
    connect(m_ui->close_push_button, &QPushButton::clicked, this, &SendCoinsDialog::OnClosePushButtonClicked);
    connect(m_ui->amount_25_push_button, &QPushButton::clicked, this, &SendCoinsDialog::OnAmount25PushButtonClicked);
    connect(m_ui->amount_50_push_button, &QPushButton::clicked, this, &SendCoinsDialog::OnAmount50PushButtonClicked);
    connect(m_ui->amount_75_push_button, &QPushButton::clicked, this, &SendCoinsDialog::OnAmount75PushButtonClicked);
    connect(m_ui->amount_100_push_button, &QPushButton::clicked, this, &SendCoinsDialog::OnAmount100PushButtonClicked);
    connect(m_ui->amount_continue_push_button, &QPushButton::clicked, this,
        &SendCoinsDialog::OnAmountContinuePushButtonClicked);
    connect(m_ui->amount_coin_line_edit, &QLineEdit::textChanged, this, &SendCoinsDialog::OnAmountCoinLineEditTextChanged);
    for (QLineEdit* field : { static_cast<QLineEdit*>(m_ui->amount_address_line_edit),
             static_cast<QLineEdit*>(m_ui->amount_coin_line_edit) })
        connect(field, &QLineEdit::textChanged, field, [field] { send::ClearErrorMark(*field); });
    connect(m_ui->amount_coin_line_edit, &QLineEdit::textEdited, this, &SendCoinsDialog::OnAmountCoinLineEditTextEdited);
    connect(m_ui->amount_equivalent_line_edit, &QLineEdit::textChanged, this,
        &SendCoinsDialog::OnAmountEquivalentLineEditTextChanged);
    connect(m_ui->amount_equivalent_line_edit, &QLineEdit::textEdited, this,
        &SendCoinsDialog::OnAmountEquivalentLineEditTextEdited);
    for (QLineEdit* field : { static_cast<QLineEdit*>(m_ui->amount_coin_line_edit),
             static_cast<QLineEdit*>(m_ui->amount_equivalent_line_edit) })
        connect(field, &QLineEdit::editingFinished, this, &SendCoinsDialog::OnAmountEditingFinished);
}

void SendCoinsDialog::SetupUi()
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    SetStateLineState(AmountState);
    m_lockScreen->setStatus(tr("Loading data..."));
    for (QPushButton* button : { m_ui->close_push_button, m_ui->amount_25_push_button, m_ui->amount_50_push_button,
             m_ui->amount_75_push_button, m_ui->amount_100_push_button })
        button->setFocusPolicy(Qt::NoFocus);
    m_ui->coin_icon_label->setStyleSheet(core::GetCurrencyIconStyle(m_unit));
    m_ui->coin_name_label->setText(tr("SEND %1").arg(m_unit.name.toUpper()));
    setWindowTitle(utils::DialogTitle(parentWidget(), tr("Send %1").arg(m_unit.name)));

    const core::AmountDigits digits = core::GetAmountDigits(m_unit);
    m_ui->amount_coin_line_edit->SetNumberIntegralDigits(digits.integral);
    m_ui->amount_coin_line_edit->SetNumberFractionalDigits(digits.fractional);
    m_ui->amount_equivalent_line_edit->SetNumberIntegralDigits(kEquivalentIntegralDigits);
    m_ui->amount_equivalent_line_edit->SetNumberFractionalDigits(utils::kCentPlaces);
    m_ui->amount_address_line_edit->setStyleSheet(send::kNormalInputStyle);
    m_ui->amount_coin_line_edit->setStyleSheet(send::kNormalInputStyle);
    // A hint, not a value: the placeholder in the dashed line's grey, not in the text's white.
    QPalette hint = m_ui->amount_address_line_edit->palette();
    hint.setColor(QPalette::PlaceholderText, kHintColor);
    m_ui->amount_address_line_edit->setPalette(hint);

    m_ui->amount_coin_code_label->setText(QStringLiteral(" %1").arg(m_unit.code));
    // No fee is estimated before there is an amount.
    m_ui->amount_fee_coin_label->setText(QStringLiteral("%1 %2").arg(utils::kNotYetKnown, FeeUnit().code));
    m_ui->amount_fee_equivalent_label->setText(QStringLiteral("$%1").arg(utils::kNotYetKnown));
    m_ui->amount_address_line_edit->SetContentType(InputLineEdit::Pattern, wallet::RecipientTypingPatterns(*m_account));
}

const core::api::CurrencyUnit& SendCoinsDialog::FeeUnit() const
{
    return m_unit.parent ? *m_unit.parent : m_unit;
}

void SendCoinsDialog::SetStateLineState(StateLineState state)
{
    QColor amount = kActiveColor;
    QColor summary = kPendingColor;
    QColor done = kPendingColor;
    if (state == SummaryState) {
        summary = kActiveColor;
    } else if (state == DoneState) {
        amount = summary = done = kDoneColor;
    }
    m_ui->state_line_widget->SetStates({
        { tr("Amount"), amount, amount, amount },
        { tr("Summary"), summary, summary, summary },
        { tr("Done"), done, done, done },
    });
}

void SendCoinsDialog::LockUi(bool lock)
{
    for (QWidget* widget : std::initializer_list<QWidget*> { m_ui->coin_icon_label, m_ui->coin_name_label,
             m_ui->state_line_widget, m_ui->steps_stacked_widget })
        widget->setEnabled(!lock);
    auto* address = m_ui->amount_address_line_edit;
    if (!lock && !address->property(kFirstFocus).toBool()) {
        address->setProperty(kFirstFocus, true);
        QTimer::singleShot(0, this, [address] { address->setFocus(); });
    }
    m_lockScreen->move(0, 0);
    m_lockScreen->resize(size());
    m_lockScreen->setVisible(lock);
    m_lockScreen->GetBackgroundWidget()->setStyleSheet(kLockBackgroundStyle);
    if (lock) {
        m_lockScreen->start();
        m_lockScreen->raise();
    } else {
        m_lockScreen->stop();
    }
}

void SendCoinsDialog::LockUi()
{
    // Money moving counts too: nothing on the pages may change while a send is under way.
    LockUi(!m_currencyData || IsTaskRunning(Task::Summary) || IsTaskRunning(Task::Send));
}

void SendCoinsDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    m_lockScreen->resize(size());
}

// Tasks and closing

bool SendCoinsDialog::StartTask(Task kind, std::function<void()> work)
{
    QFuture<void>& task = m_tasks[static_cast<std::size_t>(kind)];
    if (m_closing || !task.isFinished())
        return false;
    task = m_background.Run(std::move(work));
    auto* watcher = new QFutureWatcher<void>(this);
    // A task that ends without a result must still let a closed dialog go.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        DestroyDialog();
    });
    watcher->setFuture(task);
    return true;
}

bool SendCoinsDialog::IsTaskRunning(Task kind) const
{
    return !m_tasks[static_cast<std::size_t>(kind)].isFinished();
}

void SendCoinsDialog::accept()
{
    CloseDialog();
}

void SendCoinsDialog::reject()
{
    CloseDialog();
}

void SendCoinsDialog::closeEvent(QCloseEvent* event)
{
    event->ignore();
    CloseDialog();
}

void SendCoinsDialog::OnClosePushButtonClicked()
{
    close();
}

void SendCoinsDialog::CloseDialog()
{
    m_closing.exchange(true);
    m_currencyDataTimer->stop();
    m_marketInfoTimer->stop();
    m_amountInputTimer->stop();
    disconnect(m_quotes, &QuotesManager::QuotesRequestComplete, this, &SendCoinsDialog::OnCurrencyMarketInfoReceived);
    hide();
    done(QDialog::Rejected);
    DestroyDialog();
}

void SendCoinsDialog::DestroyDialog()
{
    if (!m_closing)
        return;
    const auto watchers = findChildren<QFutureWatcher<void>*>();
    const bool idle = std::all_of(watchers.cbegin(), watchers.cend(), [](const auto* watcher) { return watcher->isFinished(); });
    if (idle)
        deleteLater();
}

// Account data

void SendCoinsDialog::OnCurrencyDataTimerTimeout()
{
    RequestCurrencyData();
}

void SendCoinsDialog::RequestCurrencyData()
{
    StartTask(Task::CurrencyData, [this] {
        CurrencyData data;
        try {
            data.data = wallet::send::ReadCachedData(*m_account);
            wallet::send::RefreshCachedData(*m_account);
        } catch (const std::exception& e) {
            data = CurrencyData { true, QString::fromStdString(e.what()), {} };
        }
        emit CurrencyDataReceived(data);
    });
}

void SendCoinsDialog::OnCurrencyDataReceived(const CurrencyData& data)
{
    m_tasks[static_cast<std::size_t>(Task::CurrencyData)] = QFuture<void>();
    if (m_closing) {
        DestroyDialog();
        return;
    }
    if (data.error) {
        Notify(NotificationType::Error, data.errorText);
        KLOG(log::Swaps, log::error) << data.errorText.toStdString();
        return;
    }
    m_currencyData = data;
    QLabel* available = m_ui->amount_available_label;
    if (const auto balance = GetBalance()) {
        available->setText(QStringLiteral("%1 %2").arg(
            QString::fromStdString(core::FormatDecimalDown(*balance, send::kCoinDigits)), m_unit.code));
        available->setToolTip(QStringLiteral("%1 %2").arg(DecimalToString(*balance, m_unit.decimals), m_unit.code));
    } else {
        // Not known is not nothing: the account has not told its balance yet.
        available->setText(QStringLiteral("%1 %2").arg(utils::kNotYetKnown, m_unit.code));
        available->setToolTip(tr("The balance is not known yet"));
    }
    LockUi();
    UpdateLastLineEdit();
}

void SendCoinsDialog::Notify(NotificationType type, const QString& text) const
{
    emit m_informer->newMessage(Notification(type, text));
}

} // namespace kalvren::widgets
