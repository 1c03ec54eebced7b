#include "wallet/ConnectionNotices.h"

#include <QRegularExpression>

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

} // namespace

ConnectionNotices::ConnectionNotices(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<NotificationType>("kalvren::core::api::NotificationType");
}

void ConnectionNotices::Watch(INetworkService* service, const QString& server, const QString& address)
{
    m_watched.push_back(std::make_unique<Watched>(Watched { server, address }));
    Watched& watched = *m_watched.back();
    connect(service, &INetworkService::ConnectionNotification, this,
        [this, &watched](NotificationType type, const QString& report) { OnReport(watched, type, report); });
    connect(service, &INetworkService::ConnectionStateChanged, this,
        [this, &watched](INetworkService::ConnectionState state) { OnStateChanged(watched, state); });
}

QString ConnectionNotices::FailureReason(NotificationType type, const QString& report)
{
    if (type != NotificationType::Warning && type != NotificationType::Error)
        return QString();
    // The services say "<name> service: <what>".
    const QLatin1String service("service: ");
    const int start = report.indexOf(service);
    const QString what = start < 0 ? report : report.mid(start + service.size());
    if (what == QLatin1String("reconnect"))
        return QString();
    const QLatin1String socketError("socket error - ");
    if (what.startsWith(socketError))
        return EnumWords(what.mid(socketError.size()));
    if (what == QLatin1String("web3 unconnected"))
        return QStringLiteral("the node does not answer");
    if (what == QLatin1String("etherscan unconnected"))
        return QStringLiteral("the block explorer does not answer");
    if (what.startsWith(QLatin1String("disconnected")))
        return QStringLiteral("disconnected");
    return what;
}

void ConnectionNotices::OnReport(Watched& watched, NotificationType type, const QString& report)
{
    if (watched.failureTold)
        return;
    const QString reason = FailureReason(type, report);
    if (reason.isEmpty())
        return;
    // A failed attempt also reports a disconnection; its error says more, and comes too.
    if (reason == QLatin1String("disconnected") && !std::exchange(watched.connectionLost, false))
        return;
    watched.failureTold = true;
    emit Notification(NotificationType::Warning, tr("%1 %2: %3").arg(watched.server, watched.address, reason));
}

void ConnectionNotices::OnStateChanged(Watched& watched, INetworkService::ConnectionState state)
{
    if (state != INetworkService::ConnectionState::Connected) {
        watched.connectionLost = std::exchange(watched.connected, false);
        return;
    }
    watched.connected = true;
    if (!watched.failureTold)
        return;
    watched.failureTold = false;
    emit Notification(NotificationType::Success, tr("%1 %2: connected").arg(watched.server, watched.address));
}

} // namespace kalvren::wallet
