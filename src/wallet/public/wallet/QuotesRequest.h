#pragma once

#include "currency/CurrencyUnit.h"
#include "wallet/MarketInfo.h"

#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <chrono>
#include <memory>

class QJsonDocument;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// Where quotes are asked for. The services are fixed; tests put their own server in place.
struct QuotesServices {
    // The primary service (market charts), asked by every update.
    QUrl primary = QUrl(QStringLiteral("https://api.coingecko.com"));
    // The alternate service, built in and never asked.
    QUrl alternate = QUrl(QStringLiteral("https://query1.finance.yahoo.com"));
    // A reply not finished in this time is ended and answers like an empty one.
    std::chrono::milliseconds transferTimeout { 30000 };
    // Trusted besides the system's certificate authorities.
    QList<QSslCertificate> trustedCertificates;
};

class QuotesRequest;
using QuotesRequestPtr = std::shared_ptr<QuotesRequest>;

// One quotes request for one currency: an HTTPS GET (TLS 1.2) whose answer is parsed into a
// MarketInfo. The kinds differ in their address and their answer's form. The reply is ended
// above 16 MiB and then reads as empty.
class QuotesRequest : public std::enable_shared_from_this<QuotesRequest> {
public:
    // `network` is not owned and must outlive the request's reply.
    QuotesRequest(
        QNetworkAccessManager* network, const kalvren::core::api::CurrencyUnit& unit, QuotesServices services);
    virtual ~QuotesRequest();
    QuotesRequest(const QuotesRequest&) = delete;
    QuotesRequest& operator=(const QuotesRequest&) = delete;

    // Puts the URL into the request.
    virtual void setRequestParams(QNetworkRequest* request) = 0;
    // Fills `info` from the parsed answer; first sets its three numbers to -1.
    virtual bool fillMarketInfo(QJsonDocument* document, MarketInfo& info) = 0;

    // Starts the GET; the reply belongs to the network access manager.
    QNetworkReply* send();
    // Parses the finished reply's body into `info`; nothing is thrown.
    void replyFinished(QNetworkReply* reply, MarketInfo& info);

    const kalvren::core::api::CurrencyUnit& GetCurrencyUnit() const { return m_unit; }

protected:
    const QuotesServices& Services() const { return m_services; }

private:
    const kalvren::core::api::CurrencyUnit m_unit;
    QNetworkAccessManager* const m_network;
    const QuotesServices m_services;
};

// The primary service: "/api/v3/coins/<id>/market_chart?vs_currency=usd&days=1", answered with
// "prices", "market_caps" and "total_volumes", each a list of [time, value].
class QuotesRequestCoinGecko : public QuotesRequest {
public:
    QuotesRequestCoinGecko(
        QNetworkAccessManager* network, const kalvren::core::api::CurrencyUnit& unit, QuotesServices services);

    void setRequestParams(QNetworkRequest* request) override;
    // True when the answer has a "prices" list. Last price is the last price read; market cap
    // and volume are the last entries of their lists. An entry that is no [time, number] reads 0.
    bool fillMarketInfo(QJsonDocument* document, MarketInfo& info) override;
};

// The alternate service: "/v7/finance/spark?symbols=<symbol>&range=1d&interval=5m&…", whose
// answer gives closing prices only, so it is never valid.
class QuotesRequestYahoo : public QuotesRequest {
public:
    QuotesRequestYahoo(
        QNetworkAccessManager* network, const kalvren::core::api::CurrencyUnit& unit, QuotesServices services);

    void setRequestParams(QNetworkRequest* request) override;
    // Always true; only the prices are filled.
    bool fillMarketInfo(QJsonDocument* document, MarketInfo& info) override;
};

// A request of the primary kind.
QuotesRequestPtr createQuotesRequest(QNetworkAccessManager* network, const kalvren::core::api::CurrencyUnit& unit,
    const QuotesServices& services = QuotesServices());
// A request of the alternate kind.
QuotesRequestPtr createAlterQuotesRequest(QNetworkAccessManager* network,
    const kalvren::core::api::CurrencyUnit& unit, const QuotesServices& services = QuotesServices());
