#include "send/SendCoinsDialog.h"

#include "ui_SendCoinsDialog.h"

#include "common/Log.h"
#include "currency/AmountText.h"
#include "informer/Informer.h"
#include "informer/LockScreen.h"
#include "send/InputStyles.h"
#include "wallet/ChainPages.h"
#include "wallet/QuotesManager.h"
#include "wallet/RecipientAddress.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletInterface.h"
#include "widgetutils/DecimalPlaces.h"
#include "widgetutils/UnknownValue.h"

#include <QLabel>
#include <QTimer>

#include <boost/multiprecision/number.hpp>

namespace kalvren::widgets {

using core::api::NotificationType;

namespace {

// A price this close to 0 converts no dollar amount into coins.
const float100_t kNegligiblePrice("1e-12");

std::optional<float100_t> ParseAmount(const QString& text)
{
    return core::ParseDecimal(text.toStdString());
}

} // namespace

std::optional<float100_t> SendCoinsDialog::GetBalance() const
{
    if (!m_currencyData || m_unit.scale == 0)
        return std::nullopt;
    const std::optional<core::api::Balance> balance = wallet::send::CachedBalance(*m_account, m_currencyData->data);
    if (!balance)
        return std::nullopt;
    // Both amounts fit the decimal exactly; an unconfirmed spend may exceed what is confirmed.
    const float100_t sum = float100_t(balance->confirmed) + float100_t(balance->unconfirmed);
    if (sum < 0)
        return float100_t(0);
    return sum / float100_t(m_unit.scale);
}

const std::optional<MarketInfo>& SendCoinsDialog::AmountMarketInfo() const
{
    return m_account->FeePaidInOtherCurrency() ? m_tokenMarketInfo : m_feeCurrencyMarketInfo;
}

// Percent buttons

void SendCoinsDialog::OnAmount25PushButtonClicked()
{
    AmountPushButtonClicked(m_ui->amount_25_push_button, 0.25);
}

void SendCoinsDialog::OnAmount50PushButtonClicked()
{
    AmountPushButtonClicked(m_ui->amount_50_push_button, 0.5);
}

void SendCoinsDialog::OnAmount75PushButtonClicked()
{
    AmountPushButtonClicked(m_ui->amount_75_push_button, 0.75);
}

void SendCoinsDialog::OnAmount100PushButtonClicked()
{
    AmountPushButtonClicked(m_ui->amount_100_push_button, 1);
}

void SendCoinsDialog::AmountPushButtonClicked(QPushButton* button, double share)
{
    UncheckAmountButtons();
    button->setChecked(true);
    m_lastEdited = LastEdited::Coin;
    SetAmountCoinInPercents(share);
    m_ui->amount_coin_line_edit->setFocus();
}

void SendCoinsDialog::SetAmountCoinInPercents(double share)
{
    // A share of a balance not known yet is not known either.
    const auto balance = GetBalance();
    if (!balance)
        return;
    // The fee is not taken off: the account's build lowers the amount to fit it, and the
    // summary says so.
    m_ui->amount_coin_line_edit->setText(
        QString::fromStdString(core::FormatDecimalDown(*balance * float100_t(share), m_unit.decimals)));
}

void SendCoinsDialog::UncheckAmountButtons()
{
    for (QPushButton* button : { m_ui->amount_25_push_button, m_ui->amount_50_push_button, m_ui->amount_75_push_button,
             m_ui->amount_100_push_button })
        button->setChecked(false);
}

// The two amount fields

void SendCoinsDialog::OnAmountCoinLineEditTextChanged()
{
    ShowAmount(!AmountBeingTyped());
}

bool SendCoinsDialog::AmountBeingTyped() const
{
    // Either field: dollars typed rewrite the coins.
    return m_ui->amount_coin_line_edit->hasFocus() || m_ui->amount_equivalent_line_edit->hasFocus();
}

void SendCoinsDialog::OnAmountEditingFinished()
{
    ShowAmount(true);
}

void SendCoinsDialog::ShowAmount(bool limitToBalance)
{
    auto* coin = m_ui->amount_coin_line_edit;
    auto* equivalent = m_ui->amount_equivalent_line_edit;
    const auto amount = ParseAmount(coin->text());
    if (m_lowered && (!amount || *amount != m_lowered->to))
        m_lowered.reset();
    if (coin->text().isEmpty()) {
        ShowEquivalent(utils::Cents(0));
    } else {
        const auto balance = GetBalance();
        if (limitToBalance && amount && balance && *amount > *balance) {
            // Lowered again by a balance that fell, the amount still tells what the user asked.
            const float100_t asked = m_lowered && m_lowered->to == *amount ? m_lowered->asked : *amount;
            m_lowered = Lowered { asked, *balance };
            // Runs the change handler again with the whole balance, which does the rest.
            coin->setText(DecimalToString(*balance, m_unit.decimals));
            return;
        }
        const auto& market = AmountMarketInfo();
        if (!market) {
            ShowEquivalent(QStringLiteral("0"));
        } else {
            const QString computed
                = utils::Cents(amount ? *amount * float100_t(market->last_price) : float100_t(0));
            const auto shown = ParseAmount(equivalent->text());
            // A dollar amount the user typed stays as typed while it converts to this amount.
            ShowEquivalent(amount && shown && *shown == *ParseAmount(computed) ? equivalent->text() : computed);
        }
    }
    ShowLowered();
    if (!m_amountInputTimer->isActive())
        m_amountInputTimer->start();
}

void SendCoinsDialog::ShowEquivalent(const QString& dollars)
{
    auto* equivalent = m_ui->amount_equivalent_line_edit;
    // Without a price no amount has a dollar value: the field shows it unknown, not zero.
    const bool priced = AmountMarketInfo().has_value();
    equivalent->setPlaceholderText(priced ? QStringLiteral("0.00") : QString(utils::kUnknown));
    // Set only when it differs: setting moves the cursor of a field the user types in.
    const QString shown = priced ? dollars : QString();
    if (equivalent->text() == shown)
        return;
    equivalent->setText(shown);
    // A field the user is not in shows its amount from the first digit.
    if (!equivalent->hasFocus())
        equivalent->setCursorPosition(0);
}

QString SendCoinsDialog::CoinsText(const float100_t& coins) const
{
    return QStringLiteral("%1 %2").arg(DecimalToString(coins, m_unit.decimals), m_unit.code);
}

void SendCoinsDialog::ShowLowered()
{
    QLabel* label = m_ui->amount_lowered_label;
    if (!m_lowered) {
        label->clear();
        label->hide();
        return;
    }
    label->setText(tr("%1 is more than the balance: the amount was lowered to the balance, %2 (%3 less)%4.")
                       .arg(CoinsText(m_lowered->asked), CoinsText(m_lowered->to),
                           CoinsText(m_lowered->asked - m_lowered->to),
                           m_account->FeePaidInOtherCurrency() ? QString() : tr(", and the network fee comes off it")));
    label->show();
}

void SendCoinsDialog::OnAmountCoinLineEditTextEdited()
{
    UncheckAmountButtons();
    m_lastEdited = LastEdited::Coin;
}

void SendCoinsDialog::OnAmountEquivalentLineEditTextChanged()
{
    auto* coin = m_ui->amount_coin_line_edit;
    auto* equivalent = m_ui->amount_equivalent_line_edit;
    const auto& market = AmountMarketInfo();
    if (!market) {
        ShowEquivalent(QString());
        return;
    }
    // A change the coin handler made is not converted back.
    if (m_lastEdited != LastEdited::Equivalent)
        return;
    const float100_t price(market->last_price);
    const auto dollars = ParseAmount(equivalent->text());
    if (!dollars || boost::multiprecision::abs(price) <= kNegligiblePrice) {
        coin->setText(QStringLiteral("0"));
        return;
    }
    coin->setText(DecimalToString(*dollars / price, m_unit.decimals));
}

void SendCoinsDialog::OnAmountEquivalentLineEditTextEdited()
{
    if (!AmountMarketInfo())
        Notify(NotificationType::Error, tr("Market information is not available"));
    UncheckAmountButtons();
    m_lastEdited = LastEdited::Equivalent;
}

void SendCoinsDialog::UpdateLastLineEdit()
{
    if (m_lastEdited == LastEdited::Coin)
        OnAmountCoinLineEditTextChanged();
    else if (m_lastEdited == LastEdited::Equivalent)
        OnAmountEquivalentLineEditTextChanged();
    else
        ShowEquivalent(m_ui->amount_equivalent_line_edit->text());
}

// Quotes

void SendCoinsDialog::OnCurrencyMarketInfoTimerTimeout()
{
    RequestCurrencyMarketInfo(false);
}

void SendCoinsDialog::RequestCurrencyMarketInfo(bool fromCache)
{
    if (fromCache) {
        if (const auto cached = m_quotes->GetCachedMarketInfo(FeeUnit()))
            m_feeCurrencyMarketInfo = cached->first;
        if (m_account->FeePaidInOtherCurrency()) {
            if (const auto cached = m_quotes->GetCachedMarketInfo(m_unit))
                m_tokenMarketInfo = cached->first;
        }
    }
    if (m_unit.parent)
        m_quotes->update(*m_unit.parent);
    m_quotes->update(m_unit);
    if (fromCache) {
        LockUi();
        UpdateLastLineEdit();
    }
}

void SendCoinsDialog::OnCurrencyMarketInfoReceived(const MarketInfo& info, const core::api::CurrencyUnit& unit)
{
    if (m_closing) {
        DestroyDialog();
        return;
    }
    if (!info.IsValid())
        return;
    if (unit == m_unit)
        (m_account->FeePaidInOtherCurrency() ? m_tokenMarketInfo : m_feeCurrencyMarketInfo) = info;
    if (m_unit.parent && unit == *m_unit.parent)
        m_feeCurrencyMarketInfo = info;
    LockUi();
    UpdateLastLineEdit();
}

// "CONTINUE"

void SendCoinsDialog::OnAmountContinuePushButtonClicked()
{
    if (!m_currencyData) {
        const QString text = tr("Currency data not found");
        Notify(NotificationType::Error, text);
        KLOG(log::Swaps, log::error) << text.toStdString();
        return;
    }
    if (!CheckRecipientAddress(m_ui->amount_address_line_edit->text()))
        return;
    // Sent from the keyboard, the amount may still be in the typing.
    ShowAmount(true);
    auto* coin = m_ui->amount_coin_line_edit;
    const auto amount = ParseAmount(coin->text());
    if (!amount || *amount == 0) {
        coin->setStyleSheet(send::kErrorInputStyle);
        Notify(NotificationType::Error,
            coin->text().isEmpty() ? tr("Enter the amount to send") : tr("The amount to send must be above 0"));
        return;
    }
    coin->setStyleSheet(send::kNormalInputStyle);
    m_lockScreen->setStatus(tr("Preparing transaction..."));
    LockUi(true);
    RequestTxFeeSummary(m_ui->amount_address_line_edit->text(), coin->text());
}

bool SendCoinsDialog::CheckRecipientAddress(const QString& address)
{
    using wallet::RecipientCheck;
    const RecipientCheck check = wallet::CheckRecipient(*m_account, address.toStdString());
    auto* field = m_ui->amount_address_line_edit;
    if (check != RecipientCheck::Valid) {
        field->setStyleSheet(send::kErrorInputStyle);
        Notify(NotificationType::Error, wallet::RecipientCheckText(check, wallet::PayingChainName(m_unit)));
        return false;
    }
    field->setStyleSheet(send::kNormalInputStyle);
    return true;
}

} // namespace kalvren::widgets
