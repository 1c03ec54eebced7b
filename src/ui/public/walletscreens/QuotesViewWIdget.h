#pragma once

#include "currency/CurrencyUnit.h"
#include "wallet/MarketInfo.h"

#include <QWidget>

#include <memory>

class QCustomPlot;
class QTimer;
class QuotesManager;

namespace Ui {
class QuotesViewWIdget;
}

// The expanded quote card of one currency: its code, the price change over the day with a
// green (rising or flat) or red (falling) triangle, a line chart of the day's prices, the
// market cap and the 24-hour volume, and a "..." button. GUI thread only.
//
// Making it shows what the quotes manager has cached for the currency, asks the manager for
// fresh data and follows every answer the manager announces. Once it has shown a valid answer
// it asks again every five minutes; after a failed answer for its currency it asks again after
// half a minute, so a card made while the service was unreachable does not stay empty.
class QuotesViewWIdget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 300000;
    static constexpr int kRetryMs = 30000;

    // `quotes` is not owned and must outlive the card.
    QuotesViewWIdget(const kalvren::core::api::CurrencyUnit& currency, QuotesManager* quotes, QWidget* parent);
    ~QuotesViewWIdget() override;

    QCustomPlot* GetChart() const { return m_chart; }

signals:
    // The button was clicked.
    void Clicked();

public slots:
    // Shows `info` when it is valid and `unit` has the card's currency code; a failed answer
    // for the card's currency schedules a retry and leaves the card as it was.
    void OnQuotesUpdated(const MarketInfo& info, const kalvren::core::api::CurrencyUnit& unit);
    // Asks the quotes manager for fresh data for the card's currency.
    void updateTime();

private:
    void ShowMarketInfo(const MarketInfo& info);

    std::unique_ptr<Ui::QuotesViewWIdget> m_ui;
    QCustomPlot* m_chart;
    const kalvren::core::api::CurrencyUnit m_currency;
    QuotesManager* const m_quotes;
    QTimer* m_refreshTimer;
    QTimer* m_retryTimer;
    bool m_timerStarted = false;
};
