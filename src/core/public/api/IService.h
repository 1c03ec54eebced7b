#pragma once

#include "common/Log.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace kalvren::core::api {

// What a service reports with a text: 2 with success messages, 3 with warnings, 4 with errors.
enum class NotificationType : std::int32_t {
    None = 0,
    Debug = 1,
    Success = 2,
    Warning = 3,
    Error = 4,
    Critical = 5,
    Fatal = 6,
};

// A service that can be started and stopped. The QObject classes that implement it declare
// the four announcements as Qt signals, so emitting them through this interface works.
class IService {
public:
    enum class ServiceState : std::int32_t { Running = 0, Stopped = 1 };

    virtual ~IService() = default;

    virtual void Started() = 0;
    virtual void Stopped() = 0;
    virtual void ServiceStateChanged(ServiceState state) = 0;
    virtual void ServiceNotification(NotificationType type, const QString& text) = 0;

    virtual QString ServiceName() const = 0;
    // The log the service writes to.
    virtual log::Instance LogInstance() const = 0;
    virtual ServiceState GetServiceState() const { return m_serviceState; }
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Stop, then Start; logged as "Restart".
    virtual void Restart();

    // "<ServiceName> service: <text>", the text of every notice of the service.
    QString CreateInfoMessage(const QString& text) const;

    // Stores a new state and announces it: ServiceStateChanged, then Started or Stopped.
    // Setting the state it already has announces nothing.
    virtual void SetServiceState(ServiceState state)
    {
        if (m_serviceState == state)
            return;
        m_serviceState = state;
        ServiceStateChanged(state);
        if (state == ServiceState::Running)
            Started();
        else
            Stopped();
    }

private:
    ServiceState m_serviceState = ServiceState::Stopped;
};

} // namespace kalvren::core::api

Q_DECLARE_METATYPE(kalvren::core::api::NotificationType)

#define IService_iid "IService"
Q_DECLARE_INTERFACE(kalvren::core::api::IService, IService_iid)
