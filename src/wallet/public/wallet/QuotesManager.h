#pragma once

#include "api/IService.h"
#include "currency/CurrencyUnit.h"
#include "wallet/MarketInfo.h"
#include "wallet/QuotesRequest.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

namespace kalvren::core {
class Outage;
}

// Fetches one day of US-dollar market data per currency, announces every answer, valid or not,
// and keeps the last valid answer per currency code. A reply that did not reach the service
// begins an outage, logged and told (Notification) once, and the next valid answer ends it with
// its length and attempts. Made once by the application and handed
// to the screens; lives on the main thread, where update is called and answers arrive.
// GetCachedMarketInfo may be called from any thread.
class QuotesManager : public QObject {
    Q_OBJECT

public:
    using CachedMarketInfo = std::pair<MarketInfo, kalvren::core::api::CurrencyUnit>;

    explicit QuotesManager(QuotesServices services = QuotesServices(), QObject* parent = nullptr);
    // Requests in flight end unanswered.
    ~QuotesManager() override;

    // Asks the primary service for the unit's market data; QuotesRequestComplete follows once
    // the reply has finished (an unanswered one ends after the services' transfer time-out).
    void update(const kalvren::core::api::CurrencyUnit& unit);
    // A request of the primary kind (`alternate` false) or the alternate kind, not yet sent.
    QuotesRequestPtr createRequest(const kalvren::core::api::CurrencyUnit& unit, bool alternate);
    // Sends the request and keeps it until its reply is handled.
    void sendNewRequest(QuotesRequestPtr request);

    // The last valid answer for the unit's code, with the unit stored by the first one.
    std::optional<CachedMarketInfo> GetCachedMarketInfo(const kalvren::core::api::CurrencyUnit& unit) const;

signals:
    // Every handled reply, valid or not, with the unit as given to update. Receivers check
    // the unit and MarketInfo::IsValid themselves.
    void QuotesRequestComplete(const MarketInfo& info, const kalvren::core::api::CurrencyUnit& unit);
    // "Quotes service api.example.com: connection refused" as an outage begins, "… reachable
    // again after 3 min, 7 attempts" as it ends.
    void Notification(kalvren::core::api::NotificationType type, const QString& text);

public slots:
    void replyFinished(QNetworkReply* reply);

private:
    // Tells the outage's beginning or end that this reply shows, if any.
    void FollowReachability(QNetworkReply* reply, bool valid);

    const QuotesServices m_services;
    // Behind a pointer: the screens that include this header see nothing of the network area.
    const std::unique_ptr<kalvren::core::Outage> m_outage;
    QNetworkAccessManager* m_network;
    std::map<QNetworkReply*, QuotesRequestPtr> m_requests;
    mutable std::mutex m_cacheMutex;
    QHash<QString, CachedMarketInfo> m_cache;
};
