#include "wallet/QuotesManager.h"

#include "common/Log.h"
#include "network/Outage.h"
#include "wallet/ConnectionNotices.h"

#include <QMetaType>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

constexpr auto kQuotesManagerLog = kalvren::log::Swaps;

} // namespace

QuotesManager::QuotesManager(QuotesServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_outage(std::make_unique<kalvren::core::Outage>())
    , m_network(new QNetworkAccessManager(this))
{
    qRegisterMetaType<MarketInfo>("MarketInfo");
    qRegisterMetaType<kalvren::core::api::CurrencyUnit>("kalvren::core::api::CurrencyUnit");
    connect(m_network, &QNetworkAccessManager::finished, this, &QuotesManager::replyFinished);
}

QuotesManager::~QuotesManager()
{
    // The replies go with the network access manager; none may reach a half-destroyed manager.
    m_network->disconnect(this);
    delete m_network;
}

void QuotesManager::update(const kalvren::core::api::CurrencyUnit& unit)
{
    KLOG(kQuotesManagerLog, kalvren::log::verbose) << "New quotes request";
    sendNewRequest(createRequest(unit, false));
}

QuotesRequestPtr QuotesManager::createRequest(const kalvren::core::api::CurrencyUnit& unit, bool alternate)
{
    if (alternate) {
        KLOG(kQuotesManagerLog, kalvren::log::verbose) << "Alter quote request for cur = " << unit.code;
        return createAlterQuotesRequest(m_network, unit, m_services);
    }
    KLOG(kQuotesManagerLog, kalvren::log::verbose) << "Quote request for cur = " << unit.code;
    return createQuotesRequest(m_network, unit, m_services);
}

void QuotesManager::sendNewRequest(QuotesRequestPtr request)
{
    m_outage->Attempted();
    QNetworkReply* reply = request->send();
    m_requests[reply] = std::move(request);
}

std::optional<QuotesManager::CachedMarketInfo> QuotesManager::GetCachedMarketInfo(
    const kalvren::core::api::CurrencyUnit& unit) const
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    const auto entry = m_cache.constFind(unit.code);
    if (entry == m_cache.constEnd())
        return std::nullopt;
    return *entry;
}

void QuotesManager::replyFinished(QNetworkReply* reply)
{
    const auto entry = m_requests.find(reply);
    if (entry == m_requests.end()) {
        KLOG(kQuotesManagerLog, kalvren::log::error) << "Undefined quote request answer";
        reply->deleteLater();
        return;
    }
    const QuotesRequestPtr request = entry->second;
    m_requests.erase(entry);
    reply->deleteLater();

    MarketInfo info;
    request->replyFinished(reply, info);
    FollowReachability(reply, info.IsValid());
    const auto& unit = request->GetCurrencyUnit();
    if (info.IsValid()) {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        const auto cached = m_cache.find(unit.code);
        if (cached == m_cache.end())
            m_cache.insert(unit.code, { info, unit });
        else
            cached->first = info;
    }
    emit QuotesRequestComplete(info, unit);
}

void QuotesManager::FollowReachability(QNetworkReply* reply, bool valid)
{
    using kalvren::core::api::NotificationType;
    const QString service = tr("Quotes service %1").arg(kalvren::wallet::HostAndPort(m_services.primary));
    if (valid) {
        if (const auto summary = m_outage->Reached()) {
            KLOG(kQuotesManagerLog, kalvren::log::warning) << "The quotes service is reachable again " << *summary;
            emit Notification(NotificationType::Success, tr("%1: reachable again %2").arg(service, *summary));
        }
        return;
    }
    // An answer of the service, even a refusal, shows it reached; only a reply without one
    // is an outage.
    if (reply->error() == QNetworkReply::NoError || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return;
    if (!m_outage->Failed()) {
        KLOG(kQuotesManagerLog, kalvren::log::verbose) << "Quotes: " << reply->errorString();
        return;
    }
    KLOG(kQuotesManagerLog, kalvren::log::warning) << "The quotes service cannot be reached: " << reply->errorString();
    emit Notification(NotificationType::Warning, tr("%1: %2").arg(service, reply->errorString()));
}
