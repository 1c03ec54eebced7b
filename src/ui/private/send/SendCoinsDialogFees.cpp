#include "send/SendCoinsDialog.h"

#include "ui_SendCoinsDialog.h"

#include "common/Log.h"
#include "currency/AmountText.h"
#include "informer/LockScreen.h"
#include "send/InputStyles.h"
#include "wallet/AccountSends.h"
#include "wallet/WalletAccount.h"
#include "widgetutils/DecimalPlaces.h"
#include "widgetutils/UnknownValue.h"

#include <QFontMetrics>
#include <QTimer>

#include <exception>

namespace kalvren::widgets {

using core::api::NotificationType;

namespace {

float100_t Coins(const uint256_t& value, const core::api::CurrencyUnit& unit)
{
    return float100_t(value) / float100_t(unit.scale);
}

// `coins` with `digits` fractional digits, and the unit's code.
QString CoinText(const float100_t& coins, const core::api::CurrencyUnit& unit, int digits)
{
    return QStringLiteral("%1 %2").arg(SendCoinsDialog::DecimalToString(coins, digits), unit.code);
}

// `coins` in dollars at the quotes' last price; unknown without quotes.
QString Dollars(const std::optional<MarketInfo>& market, const float100_t& coins)
{
    if (!market)
        return QStringLiteral("$%1").arg(utils::kUnknown);
    return QLatin1Char('$') + utils::Cents(coins * float100_t(market->last_price));
}

} // namespace

void SendCoinsDialog::OnInputAmountTimerTimeout()
{
    m_amountInputTimer->stop();
    RequestTxFee();
}

void SendCoinsDialog::RequestTxFee()
{
    if (m_closing || !m_currencyData)
        return;
    const QVariant payload = m_currencyData->data;
    const QString text = m_ui->amount_coin_line_edit->text();
    const std::string amount = text.isEmpty() ? "0.0" : text.toStdString();
    // Only the estimate takes the cached values: the transaction to be sent is built from
    // fresh ones.
    StartTask(Task::Fee, [account = m_account, payload, amount, this] {
        TransactionData data;
        try {
            data = wallet::send::Build(*account, wallet::send::FeeEstimateAddress(*account), amount, payload);
        } catch (...) {
            data = wallet::send::Failed<TransactionData>({});
        }
        emit TxFeeReceived(data);
    });
}

void SendCoinsDialog::RequestTxFeeSummary(const QString& address, const QString& amount)
{
    if (!m_currencyData)
        return;
    const std::string destination = address.toStdString();
    const std::string amountText = amount.toStdString();
    StartTask(Task::Summary, [account = m_account, this, destination, amountText] {
        TransactionData data;
        try {
            data = wallet::send::Build(*account, destination, amountText, std::nullopt);
        } catch (const std::exception& e) {
            data = wallet::send::Failed<TransactionData>(std::string("Failed request tx fee: ") + e.what());
        } catch (...) {
            data = wallet::send::Failed<TransactionData>("Failed request tx fee: unknown error");
        }
        emit TxFeeSummaryReceived(data);
    });
}

void SendCoinsDialog::OnTxFeeReceived(const TransactionData& data)
{
    m_tasks[static_cast<std::size_t>(Task::Fee)] = QFuture<void>();
    if (m_closing) {
        DestroyDialog();
        return;
    }
    if (data.unreachable) {
        // A fee of cached values is a last-known one, and the outage is the server's own line
        // in the log.
        ShowFee(std::nullopt);
        SetFeeToolTip(UnreachableText());
        return;
    }
    if (data.error) {
        // Not posted: the estimate runs while the user types, and the summary reports it.
        if (!data.errorText.empty()) {
            KLOG(log::Swaps, log::warning) << "fee estimate failed: " << data.errorText;
        }
        ShowFee(std::nullopt);
        return;
    }
    ShowFee(data.fee);
}

QString SendCoinsDialog::UnreachableText() const
{
    return tr("%1 cannot be reached").arg(m_server);
}

void SendCoinsDialog::SetFeeToolTip(const QString& text)
{
    m_ui->amount_fee_coin_label->setToolTip(text);
    m_ui->amount_fee_equivalent_label->setToolTip(text);
}

void SendCoinsDialog::ShowFee(const std::optional<uint256_t>& fee)
{
    const core::api::CurrencyUnit& unit = FeeUnit();
    auto* coin = m_ui->amount_fee_coin_label;
    auto* equivalent = m_ui->amount_fee_equivalent_label;
    if (!fee) {
        // A failed estimate is not a zero fee.
        coin->setText(QStringLiteral("%1 %2").arg(utils::kUnknown, unit.code));
        coin->setToolTip(coin->text());
        equivalent->setText(QStringLiteral("$%1").arg(utils::kUnknown));
        equivalent->setToolTip(equivalent->text());
        return;
    }
    const float100_t coins = Coins(*fee, unit);
    coin->setText(CoinText(coins, unit, send::kCoinDigits));
    coin->setToolTip(CoinText(coins, unit, unit.decimals));
    const QString dollars = Dollars(m_feeCurrencyMarketInfo, coins);
    equivalent->setText(dollars);
    equivalent->setToolTip(dollars);
}

void SendCoinsDialog::OnTxFeeSummaryReceived(const TransactionData& data)
{
    m_tasks[static_cast<std::size_t>(Task::Summary)] = QFuture<void>();
    if (m_closing) {
        DestroyDialog();
        return;
    }
    if (data.error && data.unreachable) {
        // The server's outage is logged by its client, once.
        Notify(NotificationType::Warning, tr("%1; nothing can be sent until it answers").arg(UnreachableText()));
        LockUi();
        return;
    }
    if (data.error) {
        Notify(NotificationType::Error, QString::fromStdString(data.errorText));
        KLOG(log::Swaps, log::error) << data.errorText;
        LockUi();
        return;
    }
    m_transactionData = data;
    m_ui->steps_stacked_widget->setCurrentWidget(m_ui->summary_page);
    SetStateLineState(SummaryState);
    ShowSummary(data);
    LockUi(false);
}

namespace {

void SetLabel(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setToolTip(text);
}

// The address shortened in its middle, with "...", to fit the label's width.
QString Shortened(const QLabel& label, QString text)
{
    const QFontMetrics metrics(label.font());
    const int width = label.width();
    if (text.isEmpty() || metrics.horizontalAdvance(text) < std::max(width - 12, 0))
        return text;
    const int room = std::max(width - metrics.horizontalAdvance(QStringLiteral("...")) - 12, 0);
    while (!text.isEmpty() && metrics.horizontalAdvance(text) >= room)
        text.remove(text.size() / 2, 1);
    if (text.isEmpty())
        return text;
    const int middle = text.size() / 2 + 1;
    text.insert(middle < text.size() ? middle : text.size() - 1, QStringLiteral("..."));
    return text;
}

} // namespace

void SendCoinsDialog::ShowSummary(const TransactionData& data)
{
    const core::api::CurrencyUnit& feeUnit = FeeUnit();
    const std::optional<MarketInfo>& amountMarket = AmountMarketInfo();
    SetLabel(m_ui->summary_coin_name_label, m_unit.name);
    SetLabel(m_ui->summary_coin_code_label, m_unit.code);
    const QString address = QString::fromStdString(data.destination);
    m_ui->summary_address_label->setText(Shortened(*m_ui->summary_address_label, address));
    m_ui->summary_address_label->setToolTip(address);

    const std::array<std::tuple<QLabel*, QLabel*, float100_t, const core::api::CurrencyUnit*, const std::optional<MarketInfo>*>, 3>
        rows { {
            { m_ui->summary_coin_amount_label, m_ui->summary_equivalent_amount_label, Coins(data.amount, m_unit), &m_unit,
                &amountMarket },
            { m_ui->summary_coin_txfee_label, m_ui->summary_equivalent_txfee_label, Coins(data.fee, feeUnit), &feeUnit,
                &m_feeCurrencyMarketInfo },
            { m_ui->summary_coin_total_amount_label, m_ui->summary_equivalent_total_amount_label,
                Coins(data.total, m_unit), &m_unit, &amountMarket },
        } };
    for (const auto& [coin, equivalent, coins, unit, market] : rows) {
        coin->setText(CoinText(coins, *unit, send::kCoinDigits));
        coin->setToolTip(CoinText(coins, *unit, unit->decimals));
        SetLabel(equivalent, Dollars(*market, coins));
    }
    if (m_account->FeePaidInOtherCurrency())
        ShowTotalOfTwoCurrencies(Coins(data.total, m_unit), Coins(data.fee, feeUnit));
    ShowSummaryLowered(data);
}

void SendCoinsDialog::ShowTotalOfTwoCurrencies(const float100_t& coins, const float100_t& fee)
{
    // What leaves the wallet is the amount in one currency and the fee in another: the total
    // names both, and its dollars count only when both are priced.
    const core::api::CurrencyUnit& feeUnit = FeeUnit();
    const auto both = [&](int coinDigits, int feeDigits) {
        return tr("%1 + %2").arg(CoinText(coins, m_unit, coinDigits), CoinText(fee, feeUnit, feeDigits));
    };
    QLabel* total = m_ui->summary_coin_total_amount_label;
    total->setText(both(send::kCoinDigits, send::kCoinDigits));
    total->setToolTip(both(m_unit.decimals, feeUnit.decimals));
    const std::optional<MarketInfo>& market = AmountMarketInfo();
    const bool priced = market && m_feeCurrencyMarketInfo;
    SetLabel(m_ui->summary_equivalent_total_amount_label,
        priced ? QLatin1Char('$')
                + utils::Cents(coins * float100_t(market->last_price) + fee * float100_t(m_feeCurrencyMarketInfo->last_price))
               : Dollars(std::nullopt, coins));
}

void SendCoinsDialog::ShowSummaryLowered(const TransactionData& data)
{
    QLabel* label = m_ui->summary_lowered_label;
    const auto typed = core::ParseDecimal(data.amountText);
    const std::optional<float100_t> asked = m_lowered ? std::optional<float100_t>(m_lowered->asked) : typed;
    const float100_t sent = Coins(data.amount, m_unit);
    if (!asked || sent >= *asked) {
        label->clear();
        label->hide();
        return;
    }
    // A token's fee is paid in the chain's own coin: only the balance limits the amount.
    label->setText(tr("Lowered from the %1 asked to %2, %3: %4 less.")
                       .arg(CoinsText(*asked), CoinsText(sent),
                           m_account->FeePaidInOtherCurrency() ? tr("the balance") : tr("the balance less the network fee"),
                           CoinsText(*asked - sent)));
    label->show();
}

void SendCoinsDialog::ClearSummary()
{
    for (QLabel* label : { m_ui->summary_coin_name_label, m_ui->summary_coin_code_label, m_ui->summary_address_label,
             m_ui->summary_equivalent_amount_label, m_ui->summary_coin_amount_label,
             m_ui->summary_equivalent_txfee_label, m_ui->summary_coin_txfee_label,
             m_ui->summary_equivalent_total_amount_label, m_ui->summary_coin_total_amount_label })
        SetLabel(label, QString());
    m_ui->summary_lowered_label->clear();
    m_ui->summary_lowered_label->hide();
}

} // namespace kalvren::widgets
