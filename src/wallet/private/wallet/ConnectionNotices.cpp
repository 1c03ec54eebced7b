#include "wallet/ConnectionNotices.h"

#include <QRegularExpression>

#include <algorithm>

#include <utility>

namespace kalvren::wallet {
namespace {

using core::api::INetworkService;
using core::api::NotificationType;

// "HostNotFoundError" gives "host not found".
QString EnumWords(QString name)
{
    if (name.endsWith(QLatin1String("Error")) && name.size() > 5)
        name.chop(5);
    static const QRegularExpression kWordStart(QStringLiteral("(?<=[a-z0-9])(?=[A-Z])"));
    return name.split(kWordStart, Qt::SkipEmptyParts).join(' ').toLower();
}

// The same failure in the same words whichever client met it: the socket clients name
// QAbstractSocket's errors, the HTTP clients QNetworkReply's; a time-out is no answer.
QString ErrorWords(const QString& name)
{
    static const std::pair<QLatin1String, QLatin1String> kWords[] = {
        { QLatin1String("SocketTimeoutError"), QLatin1String("no answer") },
        { QLatin1String("TimeoutError"), QLatin1String("no answer") },
        { QLatin1String("OperationCanceledError"), QLatin1String("no answer") },
        { QLatin1String("RemoteHostClosedError"), QLatin1String("disconnected") },
    };
    for (const auto& [error, words] : kWords) {
        if (name == error)
            return words;
    }
    return EnumWords(name);
}

// What a report says after the service's name ("ElectrumObserver service: reconnect" gives
// "reconnect").
QString ReportWhat(const QString& report)
{
    const QLatin1String service("service: ");
    const int start = report.indexOf(service);
    return start < 0 ? report : report.mid(start + service.size());
}

// The port a scheme of the configured addresses implies; -1 for one that implies none.
int DefaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    return -1;
}

} // namespace

QString HostAndPort(const std::optional<QUrl>& url)
{
    if (!url)
        return ConnectionNotices::tr("(no server configured)");
    if (url->host().isEmpty())
        return url->toString();
    // Always with the port, the scheme's own when the address leaves it out, so that every
    // service's server is written the same way.
    const int port = url->port(DefaultPort(url->scheme()));
    return port < 0 ? url->host() : QStringLiteral("%1:%2").arg(url->host()).arg(port);
}

ConnectionNotices::ConnectionNotices(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<NotificationType>("kalvren::core::api::NotificationType");
}

void ConnectionNotices::Watch(INetworkService* service, const QString& server, const QString& address)
{
    Watched& watched = Add(service, server, address, QString());
    connect(service, &INetworkService::ConnectionStateChanged, this,
        [this, &watched](INetworkService::ConnectionState state) { OnStateChanged(watched, state); });
}

void ConnectionNotices::WatchPart(
    INetworkService* service, const QString& part, const QString& server, const QString& address)
{
    m_parts.emplace_back(service, part);
    Add(service, server, address, part);
}

void ConnectionNotices::Readdress(const INetworkService* service, const QString& address)
{
    for (const auto& watched : m_watched) {
        if (watched->service != service || !watched->part.isEmpty())
            continue;
        watched->address = address;
        watched->leaving = watched->connected;
    }
}

ConnectionNotices::Watched& ConnectionNotices::Add(
    INetworkService* service, const QString& server, const QString& address, const QString& part)
{
    m_watched.push_back(std::make_unique<Watched>());
    Watched& watched = *m_watched.back();
    watched.service = service;
    watched.server = server;
    watched.address = address;
    watched.part = part;
    connect(service, &INetworkService::ConnectionNotification, this,
        [this, &watched, service](NotificationType type, const QString& report) {
            const QString what = ReportWhat(report);
            const bool ofPart = std::any_of(m_parts.begin(), m_parts.end(), [&](const auto& part) {
                return part.first == service && what.startsWith(part.second);
            });
            if (ofPart == !watched.part.isEmpty() && what.startsWith(watched.part))
                OnReport(watched, type, report);
        });
    return watched;
}

QString ConnectionNotices::FailureReason(NotificationType type, const QString& report)
{
    if (type != NotificationType::Warning && type != NotificationType::Error)
        return QString();
    const QString what = ReportWhat(report);
    if (what == QLatin1String("reconnect"))
        return QString();
    for (const QLatin1String failed :
        { QLatin1String("socket error - "), QLatin1String("web3 unconnected - "), QLatin1String("etherscan unconnected - ") }) {
        if (what.startsWith(failed))
            return ErrorWords(what.mid(failed.size()));
    }
    // Pings that went unanswered.
    if (what == QLatin1String("web3 unconnected") || what == QLatin1String("etherscan unconnected"))
        return QStringLiteral("no answer");
    if (what.startsWith(QLatin1String("disconnected")))
        return QStringLiteral("disconnected");
    return what;
}

void ConnectionNotices::OnReport(Watched& watched, NotificationType type, const QString& report)
{
    const QString what = ReportWhat(report).mid(watched.part.size());
    if (what == QLatin1String("reconnect")) {
        watched.outage.Attempted();
        return;
    }
    if (what.contains(QLatin1String("reachable again"))) {
        TellReturn(watched);
        return;
    }
    if (what == QLatin1String("slow answer")) {
        if (!watched.outage.IsOngoing() && !std::exchange(watched.slownessTold, true)) {
            emit Notification(NotificationType::Warning,
                tr("%1 %2: answers slowly; the wallet waits for its answers").arg(watched.server, watched.address));
        }
        return;
    }
    const QString reason = FailureReason(type, report);
    if (reason.isEmpty())
        return;
    // A failed attempt also reports a disconnection; its error says more, and comes too.
    if (reason == QLatin1String("disconnected") && !std::exchange(watched.connectionLost, false))
        return;
    if (watched.outage.Failed()) {
        emit Notification(NotificationType::Warning, tr("%1 %2: %3").arg(watched.server, watched.address, reason));
        emit ReachabilityChanged();
    }
}

bool ConnectionNotices::IsUnreachable(const INetworkService* service) const
{
    return std::any_of(m_watched.begin(), m_watched.end(), [service](const auto& watched) {
        return watched->service == service && watched->part.isEmpty() && watched->outage.IsOngoing();
    });
}

void ConnectionNotices::OnStateChanged(Watched& watched, INetworkService::ConnectionState state)
{
    if (state != INetworkService::ConnectionState::Connected) {
        const bool wasConnected = std::exchange(watched.connected, false);
        watched.connectionLost = wasConnected && !std::exchange(watched.leaving, false);
        return;
    }
    watched.connected = true;
    TellReturn(watched);
}

void ConnectionNotices::TellReturn(Watched& watched)
{
    if (const auto summary = watched.outage.Reached()) {
        watched.slownessTold = false;
        emit Notification(NotificationType::Success,
            tr("%1 %2: reachable again %3").arg(watched.server, watched.address, *summary));
        emit ReachabilityChanged();
    }
}

} // namespace kalvren::wallet
