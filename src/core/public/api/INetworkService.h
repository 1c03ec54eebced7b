#pragma once

#include "api/IService.h"
#include "api/ReconnectHelper.h"

#include <atomic>

namespace kalvren::core::api {

// A service with a connection to a remote server, which it makes again after a drop while it
// runs. A new one is stopped and disconnected.
class INetworkService : public QObject, public IService {
    Q_OBJECT
    Q_INTERFACES(kalvren::core::api::IService)

public:
    enum class ConnectionState : std::int32_t { Connected = 0, Disconnected = 1 };
    Q_ENUM(ConnectionState)

    explicit INetworkService(QObject* parent = nullptr);

    // Turns reconnecting on, starts what runs beside the connection (OnStarting), connects and
    // reports running; logged as "Start".
    void Start() override;
    // Turns reconnecting off and forgets its attempts, stops what runs beside the connection
    // (OnStopping), disconnects and reports stopped; logged as "Stop".
    void Stop() override;

    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual void Reconnect() = 0;

    // Safe to read from any thread: worker tasks test it before they ask the server.
    virtual ConnectionState GetConnectionState() const { return m_connectionState.load(); }

    // Stores a new state and announces it: ConnectionStateChanged, then Connected or
    // Disconnected. Setting the state it already has announces nothing.
    virtual void SetConnectionState(ConnectionState state);

signals:
    void Started() override;
    void Stopped() override;
    void ServiceStateChanged(kalvren::core::api::IService::ServiceState state) override;
    void ServiceNotification(kalvren::core::api::NotificationType type, const QString& text) override;
    void Connected();
    void Disconnected();
    void ConnectionStateChanged(kalvren::core::api::INetworkService::ConnectionState state);
    void ConnectionNotification(kalvren::core::api::NotificationType type, const QString& text);

protected:
    // What reconnects the service after a drop; the service connects it to its own announcements
    // and gives it its waits.
    ReconnectHelper* Reconnection() const { return m_reconnection; }
    // Start's and Stop's steps between the reconnecting and the connection; nothing by default.
    virtual void OnStarting() { }
    virtual void OnStopping() { }

private:
    ReconnectHelper* const m_reconnection;
    std::atomic<ConnectionState> m_connectionState { ConnectionState::Disconnected };
};

} // namespace kalvren::core::api
