#pragma once

#include "api/IService.h"

namespace kalvren::core::api {

// A service that runs an external program. A new one is stopped; its state follows the
// program's process.
class IProcessService : public QObject, public IService {
    Q_OBJECT
    Q_INTERFACES(kalvren::core::api::IService)

public:
    explicit IProcessService(QObject* parent = nullptr) : QObject(parent) {}

signals:
    void Started() override;
    void Stopped() override;
    void ServiceStateChanged(kalvren::core::api::IService::ServiceState state) override;
    void ServiceNotification(kalvren::core::api::NotificationType type, const QString& text) override;
};

} // namespace kalvren::core::api
