#include "send/SendCoinsDialog.h"

#include "ui_SendCoinsDialog.h"

#include "accounts/BitcoinAccount.h"
#include "accounts/ERC20Account.h"
#include "accounts/EthereumAccount.h"
#include "network/Error.h"
#include "common/Log.h"
#include "currency/AmountText.h"
#include "informer/LockScreen.h"
#include "keys/SegwitAddr.h"
#include "send/InputStyles.h"

#include <QFontMetrics>
#include <QTimer>

#include <exception>
#include <stdexcept>

namespace kalvren::widgets {
namespace {

// Fee estimates pay this address of the account's network: any valid address gives the size.
const char* const kEtherEstimateAddress = "0x1111111111111111111111111111111111111111";
constexpr std::uint8_t kBitcoinEstimateHashByte = 0x11;
// Shown for a fee that could not be estimated: a failed estimate is not a zero fee.
const char* const kUnknownAmount = "-";

float100_t Coins(const uint256_t& value, const core::api::CurrencyUnit& unit)
{
    return float100_t(value) / float100_t(unit.scale);
}

// `coins` with `digits` fractional digits, and the unit's code.
QString CoinText(const float100_t& coins, const core::api::CurrencyUnit& unit, int digits)
{
    return QStringLiteral("%1 %2").arg(SendCoinsDialog::DecimalToString(coins, digits), unit.code);
}

// `coins` in dollars at the quotes' last price; "$0.00" without quotes.
QString Dollars(const std::optional<MarketInfo>& market, const float100_t& coins)
{
    if (!market)
        return QStringLiteral("$0.00");
    return QStringLiteral("$%1").arg(
        SendCoinsDialog::DecimalToString(coins * float100_t(market->last_price), send::kCentDigits));
}

template <typename Payload, typename Params> void FillCached(Params& params, const Payload& payload);

template <> void FillCached(BitcoinAccount::SendBuildParams& params, const SendCoinsDialog::BtcData& payload)
{
    params.balance = payload.balance;
    params.fee_info = payload.networkFee;
    params.utxos = payload.utxo;
}

template <typename Payload> void FillCached(EthereumAccount::SendBuildParams& params, const Payload& payload)
{
    params.balance = payload.balance;
    params.network_fee = payload.networkFee;
    params.nonce_unconfirmed = payload.nonceUnconfirmed;
    params.nonce_confirmed = payload.nonceConfirmed;
}

// The account's answer as the dialog's record; the account's failures as error records.
template <typename Future, typename Accept>
SendCoinsDialog::TransactionData Await(Future future, const std::string& destination, const std::string& amount,
    const Accept& accept)
{
    SendCoinsDialog::TransactionData data;
    try {
        data = accept(future.get());
    } catch (const core::Error& e) {
        data.error = true;
        data.errorText = e.message;
    } catch (const std::exception& e) {
        data.error = true;
        data.errorText = e.what();
    }
    data.destination = destination;
    data.amountText = amount;
    return data;
}

SendCoinsDialog::TransactionData BuildFailed(std::string text)
{
    SendCoinsDialog::TransactionData data;
    data.error = true;
    data.errorText = std::move(text);
    return data;
}

// The dialog's record of a transaction the account built: its three sums, and the account's
// own record, which a send hands back to the account.
template <typename Transaction> SendCoinsDialog::TransactionData BuildSucceeded(const Transaction& transaction)
{
    SendCoinsDialog::TransactionData data;
    data.fee = transaction.fee;
    data.amount = transaction.amount;
    data.total = transaction.total;
    data.transaction = QVariant::fromValue(transaction);
    return data;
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
    const std::string destination = FeeEstimateAddress();
    const QString text = m_ui->amount_coin_line_edit->text();
    const std::string amount = text.isEmpty() ? "0.0" : text.toStdString();
    StartTask(Task::Fee, [this, payload, destination, amount] {
        TransactionData data;
        try {
            data = BuildTransaction(payload, destination, amount, false);
        } catch (...) {
            data = BuildFailed({});
        }
        emit TxFeeReceived(data);
    });
}

void SendCoinsDialog::RequestTxFeeSummary(const QString& address, const QString& amount)
{
    if (!m_currencyData)
        return;
    const QVariant payload = m_currencyData->data;
    StartTask(Task::Summary, [this, payload, destination = address.toStdString(), amountText = amount.toStdString()] {
        TransactionData data;
        try {
            data = BuildTransaction(payload, destination, amountText, true);
        } catch (const std::exception& e) {
            data = BuildFailed(std::string("Failed request tx fee: ") + e.what());
        } catch (...) {
            data = BuildFailed("Failed request tx fee: unknown error");
        }
        emit TxFeeSummaryReceived(data);
    });
}

std::string SendCoinsDialog::FeeEstimateAddress() const
{
    if (const auto* bitcoin = dynamic_cast<const BitcoinAccount*>(m_account)) {
        return segwit_addr::encode(
            bitcoin->GetNetwork().bech32Prefix, 0, std::vector<std::uint8_t>(20, kBitcoinEstimateHashByte));
    }
    return kEtherEstimateAddress;
}

SendCoinsDialog::TransactionData SendCoinsDialog::BuildTransaction(
    const QVariant& payload, const std::string& destination, const std::string& amount, bool summary) const
{
    // Only the estimate takes the cached values: the transaction to be sent is built from
    // fresh ones.
    const auto check = [&] {
        if (destination.empty())
            return BuildFailed("incorrect address");
        if (amount.empty())
            return BuildFailed("incorrect amount");
        return TransactionData {};
    };
    switch (GetFamily()) {
    case Family::Bitcoin: {
        auto* bitcoin = dynamic_cast<BitcoinAccount*>(m_account);
        if (!bitcoin)
            throw std::runtime_error("failed dynamic cast to BTC account");
        if (!payload.canConvert<BtcData>())
            throw std::runtime_error("invalid currency data for BTC");
        if (TransactionData invalid = check(); invalid.error)
            return invalid;
        BitcoinAccount::SendBuildParams params;
        params.address = destination;
        params.amount = amount;
        params.send_all = true;
        if (!summary)
            FillCached(params, payload.value<BtcData>());
        return Await(bitcoin->BuildTransactionForSend(params), destination, amount,
            [](const BitcoinAccount::SendBuildResult& result) {
                return result.error ? BuildFailed(result.error_text) : BuildSucceeded(result.data);
            });
    }
    case Family::Ether:
    case Family::Token:
        break;
    }
    const bool token = GetFamily() == Family::Token;
    auto* ether = dynamic_cast<EthereumAccount*>(m_account);
    auto* tether = dynamic_cast<ERC20Account*>(m_account);
    if (token ? !tether : !ether)
        throw std::runtime_error(token ? "failed dynamic cast to ERC20 account" : "failed dynamic cast to ETH account");
    if (token ? !payload.canConvert<Erc20Data>() : !payload.canConvert<EthData>())
        throw std::runtime_error(token ? "invalid currency data for ERC20" : "invalid currency data for ETH");
    if (TransactionData invalid = check(); invalid.error)
        return invalid;
    EthereumAccount::SendBuildParams params;
    params.destination = destination;
    params.amount = amount;
    params.send_all = true;
    if (!summary && token)
        FillCached(params, payload.value<Erc20Data>());
    else if (!summary)
        FillCached(params, payload.value<EthData>());
    return Await(token ? tether->BuildTransactionForSend(params) : ether->BuildTransactionForSend(params), destination,
        amount, [](const EthereumAccount::SendBuildResult& result) {
            return result.error ? BuildFailed(result.error_message) : BuildSucceeded(result.transaction_data);
        });
}

void SendCoinsDialog::OnTxFeeReceived(const TransactionData& data)
{
    m_tasks[static_cast<std::size_t>(Task::Fee)] = QFuture<void>();
    if (m_closing) {
        DestroyDialog();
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

void SendCoinsDialog::ShowFee(const std::optional<uint256_t>& fee)
{
    const core::api::CurrencyUnit& unit = FeeUnit();
    auto* coin = m_ui->amount_fee_coin_label;
    auto* equivalent = m_ui->amount_fee_equivalent_label;
    if (!fee) {
        coin->setText(QStringLiteral("%1 %2").arg(kUnknownAmount, unit.code));
        coin->setToolTip(coin->text());
        equivalent->setText(QStringLiteral("$%1").arg(kUnknownAmount));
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
    if (data.error) {
        Notify(4, QString::fromStdString(data.errorText));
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
    ShowSummaryLowered(data);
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
                           GetFamily() == Family::Token ? tr("the balance") : tr("the balance less the network fee"),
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
