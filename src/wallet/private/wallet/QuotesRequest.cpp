#include "wallet/QuotesRequest.h"

#include "common/Log.h"
#include "currency/CurrencyIdentifiers.h"
#include "network/ReplySizeCap.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <utility>

namespace {

constexpr auto kQuotesRequestLog = kalvren::log::Swaps;

QUrl WithPathAndQuery(QUrl base, const QString& pathAndQuery)
{
    const int query = pathAndQuery.indexOf(QLatin1Char('?'));
    base.setPath(pathAndQuery.left(query));
    base.setQuery(pathAndQuery.mid(query + 1));
    return base;
}

void SetUrl(QNetworkRequest* request, const QUrl& url)
{
    KLOG(kQuotesRequestLog, kalvren::log::verbose) << "Quotes request set URL: " << url.toString();
    request->setUrl(url);
}

// Item 1 of the last entry of a list of [time, value] entries.
void ReadLastValue(const QJsonObject& answer, const QString& member, double& value)
{
    const QJsonValue list = answer.value(member);
    if (list.isArray() && !list.toArray().isEmpty())
        value = list.toArray().last().toArray().at(1).toDouble();
}

} // namespace

QuotesRequest::QuotesRequest(
    QNetworkAccessManager* network, const kalvren::core::api::CurrencyUnit& unit, QuotesServices services)
    : m_unit(unit)
    , m_network(network)
    , m_services(std::move(services))
{
}

QuotesRequest::~QuotesRequest() = default;

QNetworkReply* QuotesRequest::send()
{
    QNetworkRequest request;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2);
    if (!m_services.trustedCertificates.isEmpty())
        tls.setCaCertificates(tls.caCertificates() + m_services.trustedCertificates);
    request.setSslConfiguration(tls);
    setRequestParams(&request);
    request.setRawHeader("Accept", "application/json");
    // Without an end a stuck reply would never be announced.
    request.setTransferTimeout(static_cast<int>(m_services.transferTimeout.count()));
    KLOG(kQuotesRequestLog, kalvren::log::verbose) << "Quotes request use method: get";
    QNetworkReply* reply = m_network->get(request);
    kalvren::core::CapReplySize(reply);
    return reply;
}

void QuotesRequest::replyFinished(QNetworkReply* reply, MarketInfo& info)
{
    const bool tooLarge = kalvren::core::IsReplyTooLarge(reply);
    if (tooLarge) {
        KLOG(kQuotesRequestLog, kalvren::log::error) << "Quotes: " << kalvren::core::kReplyTooLargeText;
    }
    // A reply ended early (too large, or by its time-out) is closed: it reads as empty.
    const QByteArray body = !tooLarge && reply->isOpen() ? reply->readAll() : QByteArray();
    QJsonDocument document = QJsonDocument::fromJson(body);
    fillMarketInfo(&document, info);
}

QuotesRequestCoinGecko::QuotesRequestCoinGecko(
    QNetworkAccessManager* network, const kalvren::core::api::CurrencyUnit& unit, QuotesServices services)
    : QuotesRequest(network, unit, std::move(services))
{
}

void QuotesRequestCoinGecko::setRequestParams(QNetworkRequest* request)
{
    SetUrl(request,
        WithPathAndQuery(Services().primary,
            QStringLiteral("/api/v3/coins/%1/market_chart?vs_currency=usd&days=1")
                .arg(kalvren::core::GetCurrencyGeckoId(GetCurrencyUnit()))));
}

bool QuotesRequestCoinGecko::fillMarketInfo(QJsonDocument* document, MarketInfo& info)
{
    info.market_cap = info.volume = info.last_price = -1;
    if (!document->isObject())
        return false;
    const QJsonObject answer = document->object();
    const QJsonValue prices = answer.value(QStringLiteral("prices"));
    if (!prices.isArray())
        return false;
    for (const QJsonValue& entry : prices.toArray()) {
        info.last_price = entry.toArray().at(1).toDouble();
        info.prices.append(info.last_price);
    }
    ReadLastValue(answer, QStringLiteral("market_caps"), info.market_cap);
    ReadLastValue(answer, QStringLiteral("total_volumes"), info.volume);
    return true;
}

QuotesRequestYahoo::QuotesRequestYahoo(
    QNetworkAccessManager* network, const kalvren::core::api::CurrencyUnit& unit, QuotesServices services)
    : QuotesRequest(network, unit, std::move(services))
{
}

void QuotesRequestYahoo::setRequestParams(QNetworkRequest* request)
{
    SetUrl(request,
        WithPathAndQuery(Services().alternate,
            QStringLiteral("/v7/finance/spark?symbols=%1&range=1d&interval=5m&indicators=close&includeTimestamps=false")
                .arg(kalvren::core::GetCurrencyYahooId(GetCurrencyUnit()))));
}

bool QuotesRequestYahoo::fillMarketInfo(QJsonDocument* document, MarketInfo& info)
{
    info.market_cap = info.volume = info.last_price = -1;
    QJsonValue level = document->object();
    for (const char* member : { "spark", "result", "response", "indicators", "quote" }) {
        if (!level.isObject())
            return true;
        level = level.toObject().value(QLatin1String(member));
    }
    if (!level.isObject() || !level.toObject().value(QStringLiteral("close")).isArray())
        return true;
    for (const QJsonValue& close : level.toObject().value(QStringLiteral("close")).toArray()) {
        info.last_price = close.toDouble();
        info.prices.append(info.last_price);
    }
    return true;
}

QuotesRequestPtr createQuotesRequest(
    QNetworkAccessManager* network, const kalvren::core::api::CurrencyUnit& unit, const QuotesServices& services)
{
    return std::make_shared<QuotesRequestCoinGecko>(network, unit, services);
}

QuotesRequestPtr createAlterQuotesRequest(
    QNetworkAccessManager* network, const kalvren::core::api::CurrencyUnit& unit, const QuotesServices& services)
{
    return std::make_shared<QuotesRequestYahoo>(network, unit, services);
}
