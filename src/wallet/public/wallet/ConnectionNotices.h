#pragma once

#include "api/INetworkService.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace kalvren::wallet {

// Tells the user of a server that cannot be reached, once for each run of failures: the first
// failure a service reports (ConnectionNotification of a warning or an error) becomes one
// warning naming the server and its host and port ("Bitcoin server electrum.example:50002:
// host not found"), and the service's next Connected one notice that it is back. The
// reconnect attempts in between tell nothing, and neither does the disconnection that a failed
// attempt also reports (its error is told); a connection that was up and dropped is.
//
// Lives on the services' thread (the GUI thread), where Notification is emitted.
class ConnectionNotices : public QObject {
    Q_OBJECT

public:
    explicit ConnectionNotices(QObject* parent = nullptr);

    // Watches `service` from now on; `server` names it for the user ("Bitcoin server") and
    // `address` is its "host:port". The service must outlive this object.
    void Watch(core::api::INetworkService* service, const QString& server, const QString& address);

    // The user's words for what a service reported ("ElectrumObserver service: socket error -
    // HostNotFoundError" gives "host not found"); nothing for a report that is no failure, such
    // as a reconnect attempt.
    static QString FailureReason(core::api::NotificationType type, const QString& report);

signals:
    void Notification(kalvren::core::api::NotificationType type, const QString& text);

private:
    struct Watched {
        QString server;
        QString address;
        // A failure of this run was told; the next connection is told as well.
        bool failureTold = false;
        bool connected = false;
        // The service went from connected to disconnected, and its report of that is still to come.
        bool connectionLost = false;
    };

    void OnReport(Watched& watched, core::api::NotificationType type, const QString& report);
    void OnStateChanged(Watched& watched, core::api::INetworkService::ConnectionState state);

    // Stable addresses: the connections hold them.
    std::vector<std::unique_ptr<Watched>> m_watched;
};

} // namespace kalvren::wallet
