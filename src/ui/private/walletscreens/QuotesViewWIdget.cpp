#include "walletscreens/QuotesViewWIdget.h"

#include "ui_QuotesViewWIdget.h"

#include "common/Log.h"
#include "wallet/QuotesManager.h"

#include <qcustomplot.h>

#include <QGridLayout>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Below this first price the change over the day is not computed.
constexpr double kQuotesSmallestFirstPrice = 1e-7;

QString QuotesDollars(double value)
{
    if (!(value > 0))
        return QStringLiteral("-");
    return QLocale(QLocale::English, QLocale::UnitedStates).toCurrencyString(value, QStringLiteral("$ "), 0);
}

// The axis range from `low` to `high`. An empty range (a flat series, or a single price) is
// refused by the chart, which would keep its previous range, so it gets a margin around its
// one value.
QCPRange QuotesAxisRange(double low, double high)
{
    if (high > low)
        return QCPRange(low, high);
    const double margin = low != 0 ? std::abs(low) * 0.01 : 1;
    return QCPRange(low - margin, high + margin);
}

} // namespace

QuotesViewWIdget::QuotesViewWIdget(
    const kalvren::core::api::CurrencyUnit& currency, QuotesManager* quotes, QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::QuotesViewWIdget>())
    , m_currency(currency)
    , m_quotes(quotes)
    , m_refreshTimer(new QTimer(this))
    , m_retryTimer(new QTimer(this))
{
    m_ui->setupUi(this);
    KLOG(kalvren::log::Swaps, kalvren::log::verbose) << "Quotes view created ...";

    m_refreshTimer->setInterval(kRefreshMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &QuotesViewWIdget::updateTime);
    m_retryTimer->setObjectName(QStringLiteral("retryTimer"));
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(kRetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, &QuotesViewWIdget::updateTime);

    m_ui->chartArea->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* chartLayout = new QGridLayout(m_ui->chartArea);
    chartLayout->setSpacing(0);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    m_chart = new QCustomPlot(m_ui->chartArea);
    m_chart->resize(m_ui->chartArea->size());
    m_chart->setBackground(QBrush(QColor(QStringLiteral("#27292D"))));
    m_chart->xAxis->setVisible(false);
    m_chart->yAxis->setVisible(false);
    m_chart->addGraph();
    m_chart->graph(0)->setPen(QPen(QColor(QStringLiteral("#EFAD0D"))));
    m_chart->show();
    chartLayout->addWidget(m_chart, 0, 0);

    m_ui->labelCurCode->setText(QStringLiteral("[%1]").arg(m_currency.code));
    connect(m_ui->button, &QPushButton::clicked, this, &QuotesViewWIdget::Clicked);

    connect(m_quotes, &QuotesManager::QuotesRequestComplete, this, &QuotesViewWIdget::OnQuotesUpdated);
    if (const auto cached = m_quotes->GetCachedMarketInfo(m_currency))
        OnQuotesUpdated(cached->first, cached->second);
    m_quotes->update(m_currency);
}

QuotesViewWIdget::~QuotesViewWIdget() = default;

void QuotesViewWIdget::OnQuotesUpdated(const MarketInfo& info, const kalvren::core::api::CurrencyUnit& unit)
{
    if (unit.code != m_currency.code)
        return;
    if (!info.IsValid()) {
        if (!m_retryTimer->isActive())
            m_retryTimer->start();
        return;
    }
    m_retryTimer->stop();
    ShowMarketInfo(info);
    if (!m_timerStarted) {
        m_timerStarted = true;
        m_refreshTimer->start();
    }
}

void QuotesViewWIdget::ShowMarketInfo(const MarketInfo& info)
{
    m_ui->labelMCap->setText(QuotesDollars(info.market_cap));
    m_ui->labelVol->setText(QuotesDollars(info.volume));

    const QVector<double>& prices = info.prices;
    const int count = prices.size();
    QVector<double> keys(count);
    for (int i = 0; i < count; ++i)
        keys[i] = i + 1;
    const auto [lowest, highest] = std::minmax_element(prices.begin(), prices.end());

    // Without two prices from a usable first one the change is unknown, and shown so.
    const bool changeKnown = count > 1 && prices.first() > kQuotesSmallestFirstPrice;
    const double difference = changeKnown ? prices.last() - prices.first() : 0;
    const bool falling = difference < 0;
    m_ui->labelPercent->setText(changeKnown
            ? QString::number(std::abs(difference) / prices.first() * 100, 'f', 2) + QLatin1Char('%')
            : QStringLiteral("-"));
    m_ui->widgetTriangle->setStyleSheet(!changeKnown ? QString()
            : falling ? QStringLiteral("image: url(:/res/svg/ui/quotes-triangle-red.svg);")
                      : QStringLiteral("image: url(:/res/svg/ui/quotes-triangle-green.svg);"));
    m_ui->labelPercent->setStyleSheet(
        QStringLiteral("color: %1;\nfont-family: \"Roboto Mono\";\nfont-size: 10px;\nfont-weight: 700;")
            .arg(!changeKnown ? QStringLiteral("#a0a0a0") : falling ? QStringLiteral("#e83232") : QStringLiteral("#7ed321")));

    m_chart->graph(0)->setData(keys, prices);
    m_chart->xAxis->setRange(QuotesAxisRange(1, count));
    m_chart->yAxis->setRange(QuotesAxisRange(*lowest, *highest));
    m_chart->replot(QCustomPlot::rpRefreshHint);
}

void QuotesViewWIdget::updateTime()
{
    m_quotes->update(m_currency);
}
