// The trade page's market data: the get amount at market prices, and the rate of the amounts.
#include "exchange/ExchangeTradePage.h"

#include "ui_ExchangeTradePage.h"

#include "currency/CurrencyPair.h"
#include "exchange/PairPicker.h"
#include "exchange/TradeFigures.h"
#include "wallet/QuotesManager.h"
#include "wallet/WalletInterface.h"

#include <algorithm>

namespace {

// The most places after the point of a get amount the page fills in.
constexpr int kTradePageMaxMarketAmountDigits = 8;
constexpr int kTradePageRateDigits = 6;

} // namespace

void ExchangeTradePage::RequestCurrencyMarketInfo(bool useCache)
{
    for (const auto& unit : m_pairPicker->GetUnits()) {
        if (!useCache) {
            m_quotes->update(unit);
        } else if (const auto cached = m_quotes->GetCachedMarketInfo(unit)) {
            OnCurrencyMarketInfoReceived(cached->first, unit);
        }
    }
}

void ExchangeTradePage::OnCurrencyMarketInfoTimerTimeout()
{
    RequestCurrencyMarketInfo(false);
}

void ExchangeTradePage::OnCurrencyMarketInfoReceived(
    const MarketInfo& info, const kalvren::core::api::CurrencyUnit& unit)
{
    // The manager announces every answer, of every requester; only valid data of the wallet's
    // own currencies is kept.
    const auto& units = m_pairPicker->GetUnits();
    const bool known = std::any_of(units.begin(), units.end(), [&](const auto& own) { return own == unit; });
    if (!known || !info.IsValid())
        return;
    m_marketInfo[unit.code.toStdString()] = { unit, info };
    OnSpendCountLineEditTextChanged();
}

void ExchangeTradePage::OnSpendCountLineEditTextEdited()
{
    m_lastEditedAmount = m_ui->SpendCount;
}

void ExchangeTradePage::OnGetCountLineEditTextEdited()
{
    m_lastEditedAmount = m_ui->GetCount;
}

void ExchangeTradePage::OnSpendCountLineEditTextChanged()
{
    if (m_lastEditedAmount != m_ui->SpendCount) {
        OnCalculateRate();
        return;
    }
    if (m_ui->SpendCount->text().isEmpty()) {
        m_ui->SpendCount->clear();
        m_ui->GetCount->clear();
        OnCalculateRate();
        return;
    }
    const auto& [spendUnit, getUnit] = m_pairPicker->GetPair();
    const auto spend = m_marketInfo.find(spendUnit.code.toStdString());
    const auto get = m_marketInfo.find(getUnit.code.toStdString());
    if (spend == m_marketInfo.end() || get == m_marketInfo.end())
        return;
    // A get price of 0 prices nothing: the field keeps what it shows.
    const auto amount = kalvren::exchange::GetAmountAtPrices(m_ui->SpendCount->text(), spend->second.second.last_price,
        get->second.second.last_price, std::min(getUnit.decimals, kTradePageMaxMarketAmountDigits));
    if (!amount)
        return;
    m_ui->GetCount->setText(*amount);
    OnCalculateRate();
}

void ExchangeTradePage::OnGetCountLineEditTextChanged()
{
    OnCalculateRate();
}

void ExchangeTradePage::OnCalculateRate()
{
    const auto& [spendUnit, getUnit] = m_pairPicker->GetPair();
    m_ui->rateLabel->setText(QString::fromStdString(kalvren::core::currencypair::GetExchangeRateString(
        spendUnit.code.toStdString(), m_ui->SpendCount->text().toStdString(), getUnit.code.toStdString(),
        m_ui->GetCount->text().toStdString(), kTradePageRateDigits)));
}
