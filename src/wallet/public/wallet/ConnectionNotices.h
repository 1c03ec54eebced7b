#pragma once

#include "api/INetworkService.h"
#include "network/Outage.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace kalvren::wallet {

// How a notice names a configured server for the user: "host:port", the port the scheme's
// (443 for https and wss, 80 for http and ws) when the address leaves it out, only the host
// when neither tells it; the configured text when it has no host.
QString HostAndPort(const std::optional<QUrl>& url);

// Tells the user of a server that cannot be reached, once for each outage: the first failure a
// service reports (ConnectionNotification of a warning or an error) becomes one warning naming
// the server and its host and port ("Bitcoin server electrum.example:50002: host not found"),
// and the service's next Connected, or its report that it is "reachable again", one notice
// that it is back with the outage's length and attempts ("Bitcoin server electrum.example:50002:
// reachable again after 3 min, 7 attempts"; times from common::Clock). The reconnect attempts in
// between are counted and tell nothing, and neither does the disconnection that a failed attempt
// also reports (its error is told); a connection that was up and dropped is. A service's report
// of a "slow answer" is told once, as a warning that the wallet waits for the server ("Bitcoin
// server electrum.example:50002: answers slowly; the wallet waits for its answers"), and again
// only after an outage has ended.
//
// Lives on the services' thread (the GUI thread), where Notification is emitted.
class ConnectionNotices : public QObject {
    Q_OBJECT

public:
    explicit ConnectionNotices(QObject* parent = nullptr);

    // Watches `service` from now on; `server` names it for the user ("Bitcoin server") and
    // `address` is its "host:port". Reports of its parts (WatchPart) are not its own. The
    // service must outlive this object.
    void Watch(core::api::INetworkService* service, const QString& server, const QString& address);
    // `service` turns to another server, `address` ("host:port"), which its notices name from
    // now on; the end of its connection to the one it leaves is no failure. An outage under way
    // goes on until the service is reached.
    void Readdress(const core::api::INetworkService* service, const QString& address);
    // Watches the part of `service` whose reports begin with `part` ("etherscan "), another
    // server behind the same service: "<part>unconnected" or another failure begins its outage,
    // "<part>reconnect" is an attempt and "<part>reachable again ..." ends it. The service's
    // connection state is not the part's.
    void WatchPart(core::api::INetworkService* service, const QString& part, const QString& server,
        const QString& address);

    // The user's words for what a service reported ("ElectrumObserver service: socket error -
    // HostNotFoundError" gives "host not found"), the same for the same failure of every client
    // ("host not found", "connection refused", "no answer" for a time-out or unanswered pings);
    // nothing for a report that is no failure, such as a reconnect attempt.
    static QString FailureReason(core::api::NotificationType type, const QString& report);

    // Whether `service` itself (not a part of it) is in an outage: from the first failure told
    // until its return.
    bool IsUnreachable(const core::api::INetworkService* service) const;

signals:
    void Notification(kalvren::core::api::NotificationType type, const QString& text);
    // An outage of a service or part began or ended, as told by Notification.
    void ReachabilityChanged();

private:
    struct Watched {
        const core::api::INetworkService* service = nullptr;
        QString server;
        QString address;
        // The prefix of a part's reports; empty for the service itself.
        QString part;
        // Told as it begins and as it ends.
        core::Outage outage;
        // A slow answer was told since the start or the last outage's end.
        bool slownessTold = false;
        bool connected = false;
        // The service went from connected to disconnected, and its report of that is still to come.
        bool connectionLost = false;
        // The service leaves its server on purpose (Readdress): its coming disconnection is no loss.
        bool leaving = false;
    };

    Watched& Add(core::api::INetworkService* service, const QString& server, const QString& address, const QString& part);
    void OnReport(Watched& watched, core::api::NotificationType type, const QString& report);
    void TellReturn(Watched& watched);
    void OnStateChanged(Watched& watched, core::api::INetworkService::ConnectionState state);

    // Stable addresses: the connections hold them.
    std::vector<std::unique_ptr<Watched>> m_watched;
    // The parts' prefixes, by service: their reports are not the service's own.
    std::vector<std::pair<const core::api::INetworkService*, QString>> m_parts;
};

} // namespace kalvren::wallet
