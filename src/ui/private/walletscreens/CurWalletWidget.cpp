#include "walletscreens/CurWalletWidget.h"

#include "ui_CurWalletWidget.h"

#include "currency/AmountText.h"
#include "currency/CurrencyIdentifiers.h"
#include "informer/Informer.h"
#include "send/SendCoinsDialog.h"
#include "style/SvgIcons.h"
#include "wallet/QuotesManager.h"
#include "wallet/ShownBalance.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletInterface.h"
#include "walletscreens/CurControlWidget.h"
#include "walletscreens/CurDepositeWidget.h"
#include "walletscreens/QuotesControlWidget.h"
#include "walletscreens/QuotesViewWIdget.h"
#include "widgetutils/DecimalPlaces.h"
#include "widgetutils/UnknownValue.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QPointer>

#include <algorithm>

namespace {

// An address keeps its first 16 characters and everything from the 28th on, with "..." for
// the 11 between.
constexpr int kCardAddressHead = 16;
constexpr int kCardAddressCut = 11;

QString CardShortAddress(const QString& address)
{
    if (address.size() <= kCardAddressHead + kCardAddressCut)
        return address;
    return address.left(kCardAddressHead) + QStringLiteral("...") + address.mid(kCardAddressHead + kCardAddressCut);
}

} // namespace

CurWalletWidget::CurWalletWidget(kalvren::wallet::WalletAccount* account, const kalvren::core::api::CurrencyUnit& unit,
    QuotesManager* quotes, Informer* informer, kalvren::wallet::Background& background, QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::CurWalletWidget>())
    , m_account(account)
    , m_quotes(quotes)
    , m_informer(informer)
    , m_background(background)
{
    m_ui->setupUi(this);
    auto* lowerArea = new QHBoxLayout(m_ui->switchableWidget);
    lowerArea->setContentsMargins(0, 0, 0, 0);

    kalvren::style::ShowSvgImage(*m_ui->currencyIcon, kalvren::core::GetCurrencyIcon(unit));
    // The balance and code keep their room, the name takes what is left: cut short when it
    // has too little, whole in its tool tip.
    m_ui->labelName->setToolTip(unit.name);
    m_ui->balanceWidget->installEventFilter(this);
    ShowName();
    m_ui->labelCurrencyCode->setText(unit.code);
    const QString address = QString::fromStdString(m_account->GetAddress());
    m_ui->labelDepositAddr->setText(CardShortAddress(address));
    m_ui->labelDepositAddr->setToolTip(address);

    qRegisterMetaType<kalvren::core::api::Balance>();
    connect(m_account, &kalvren::wallet::WalletAccount::BalanceUpdated, this, &CurWalletWidget::OnBalanceUpdated,
        Qt::QueuedConnection);

    SwitchMode(WalletMode);
    updateBalanceLabel();
}

CurWalletWidget::~CurWalletWidget() = default;

bool CurWalletWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->balanceWidget && event->type() == QEvent::Resize)
        ShowName();
    return QWidget::eventFilter(watched, event);
}

void CurWalletWidget::ShowName()
{
    // What the row leaves once each other item has the width it asks for. (A name label that
    // shrinks and grows by its own size policy would make the row, and the side bar, expand.)
    QLabel* label = m_ui->labelName;
    // Not laid out yet: whole, until the row has its width.
    if (!m_ui->balanceWidget->isVisible())
        return label->setText(label->toolTip());
    const QLayout* row = m_ui->balanceWidget->layout();
    const QMargins margins = row->contentsMargins();
    int room = m_ui->balanceWidget->contentsRect().width() - margins.left() - margins.right() - row->spacing() * (row->count() - 1);
    for (int index = 0; index < row->count(); ++index) {
        QLayoutItem* item = row->itemAt(index);
        if (item->widget() != m_ui->labelName)
            room -= item->sizeHint().width();
    }
    label->setText(label->fontMetrics().elidedText(label->toolTip(), Qt::ElideRight, std::max(room, 0)));
}

const kalvren::core::api::CurrencyUnit& CurWalletWidget::GetCurrencyUnit() const
{
    return m_account->GetCurrencyUnit();
}

void CurWalletWidget::OnBalanceUpdated(const kalvren::core::api::Balance& balance)
{
    const auto& unit = m_account->GetCurrencyUnit();
    const std::optional<float100_t> amount = kalvren::wallet::ShownBalance(balance, m_account->GetKind());
    if (!amount) {
        updateBalanceLabel();
        return;
    }
    if (unit.scale != 0)
        m_balance = *amount / float100_t(unit.scale);
    m_balanceOfEarlierRun = false;
    updateBalanceLabel();
}

void CurWalletWidget::ShowKeptBalance(const float100_t& baseUnits)
{
    const auto& unit = m_account->GetCurrencyUnit();
    if (m_balance || unit.scale == 0)
        return;
    m_balance = baseUnits / float100_t(unit.scale);
    m_balanceOfEarlierRun = true;
    updateBalanceLabel();
}

void CurWalletWidget::ShowServerUnreachable(bool unreachable)
{
    m_serverUnreachable = unreachable;
    updateBalanceLabel();
}

void CurWalletWidget::updateBalanceLabel()
{
    QString text;
    QString toolTip;
    bool lastKnown = false;
    if (m_mode == QuotesCollapsedMode || m_mode == QuotesExpandedMode) {
        if (m_lastPrice) {
            text = kalvren::utils::Cents(float100_t(*m_lastPrice));
            toolTip = text;
        } else {
            text = kalvren::utils::kUnknown;
            toolTip = tr("The price is unknown: the quotes service has not answered");
        }
    } else if (!m_balance) {
        text = kalvren::utils::kNotYetKnown;
        if (m_serverUnreachable)
            toolTip = tr("%1 cannot be reached").arg(m_server);
    } else {
        text = QString::fromStdString(kalvren::core::FormatDecimalDown(*m_balance, kalvren::wallet::kShownBalanceDigits));
        toolTip = kalvren::utils::AllPlaces(*m_balance, m_account->GetCurrencyUnit().decimals);
        lastKnown = m_serverUnreachable || m_balanceOfEarlierRun;
        if (lastKnown) {
            const QString known = m_balanceOfEarlierRun ? tr("Last known balance: %1 %2, kept from an earlier run.")
                                                        : tr("Last known balance: %1 %2.");
            const QString server = m_serverUnreachable ? tr("%1 cannot be reached") : tr("%1 has not answered yet");
            toolTip = known.arg(toolTip, m_account->GetCurrencyUnit().code) + QLatin1Char(' ') + server.arg(m_server);
        }
    }
    m_ui->labelBalance->setText(text);
    m_ui->labelBalance->setToolTip(toolTip);
    m_ui->labelLastKnown->setVisible(lastKnown);
    m_ui->labelLastKnown->setToolTip(toolTip);
    ShowName();
}

void CurWalletWidget::OnAccountAddressChanged(const QString& address)
{
    m_ui->labelDepositAddr->setText(address);
}

void CurWalletWidget::OnQuotesUpdated(const MarketInfo& info, const kalvren::core::api::CurrencyUnit& unit)
{
    if (!info.IsValid() || !(unit == m_account->GetCurrencyUnit()))
        return;
    m_lastPrice = info.prices.last();
    updateBalanceLabel();
}

void CurWalletWidget::SwitchMode(Mode mode)
{
    m_mode = mode;
    const auto& unit = m_account->GetCurrencyUnit();
    switch (mode) {
    case DepositMode:
        OpenDeposit();
        break;
    case WalletMode: {
        ClearLowerArea();
        auto* control = new CurControlWidget(m_ui->switchableWidget);
        PutInLowerArea(control);
        m_ui->labelCurrencyCode->setText(unit.code);
        connect(control, &CurControlWidget::SendButtonClicked, this, &CurWalletWidget::OnSendButtonClicked);
        connect(control, &CurControlWidget::QrCodeButtonClicked, this, [this] { SwitchMode(DepositMode); });
        kalvren::wallet::WalletAccount* account = m_account;
        connect(control, &CurControlWidget::UpdateBalanceButtonClicked, control,
            [account] { account->RefreshBalance(); }, Qt::DirectConnection);
        connect(control, &CurControlWidget::UpdateBalanceButtonClicked, this, &CurWalletWidget::RefreshAsked);
        break;
    }
    case QuotesCollapsedMode:
        ClearLowerArea();
        ShowQuoteCard(new QuotesControlWidget(m_ui->switchableWidget), QuotesExpandedMode);
        break;
    case QuotesExpandedMode:
        ClearLowerArea();
        // The chart follows the quotes itself and shows the cached answer as it is made.
        ShowQuoteCard(new QuotesViewWIdget(unit, m_quotes, m_ui->switchableWidget), QuotesCollapsedMode);
        break;
    default:
        ClearLowerArea();
        break;
    }
    updateBalanceLabel();
    emit NeedResize();
}

void CurWalletWidget::ClearLowerArea()
{
    QLayout* layout = m_ui->switchableWidget->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

void CurWalletWidget::PutInLowerArea(QWidget* content)
{
    m_ui->switchableWidget->layout()->addWidget(content);
    m_ui->switchableWidget->setStyleSheet(content->styleSheet());
}

template <typename QuoteCard> void CurWalletWidget::ShowQuoteCard(QuoteCard* card, Mode onClick)
{
    PutInLowerArea(card);
    m_ui->labelCurrencyCode->setText(QStringLiteral("$"));
    // Queued: the switch deletes the card whose button is still emitting.
    connect(card, &QuoteCard::Clicked, this, [this, onClick] { SwitchMode(onClick); }, Qt::QueuedConnection);
    FollowQuotes();
    TakeCachedPrice();
}

void CurWalletWidget::FollowQuotes()
{
    // Once: the card keeps following the quotes after it leaves the quote modes.
    connect(m_quotes, &QuotesManager::QuotesRequestComplete, this, &CurWalletWidget::OnQuotesUpdated,
        Qt::UniqueConnection);
}

void CurWalletWidget::TakeCachedPrice()
{
    if (const auto cached = m_quotes->GetCachedMarketInfo(m_account->GetCurrencyUnit()))
        OnQuotesUpdated(cached->first, cached->second);
}

void CurWalletWidget::OpenDeposit()
{
    m_informer->Lock(QStringLiteral("..."));
    CurDepositeWidget dialog(
        QString::fromStdString(m_account->GetAddress()), m_account->GetCurrencyUnit(), m_ui->switchableWidget);
    dialog.setModal(true);
    dialog.exec();
    m_informer->Unlock();
}

void CurWalletWidget::OnSendButtonClicked()
{
    m_informer->Lock(QStringLiteral("Send coins..."));
    // The dialog deletes itself once its background requests have finished, which may be
    // after it has closed: it is detached so that the card never deletes it while they run.
    QPointer<kalvren::widgets::SendCoinsDialog> dialog
        = new kalvren::widgets::SendCoinsDialog(m_account, m_quotes, m_informer, m_background, this);
    if (!m_server.isEmpty())
        dialog->SetServerName(m_server);
    dialog->setModal(true);
    dialog->exec();
    if (dialog)
        dialog->setParent(nullptr);
    m_informer->Unlock();
}
