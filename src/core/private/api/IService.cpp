#include "api/IService.h"

namespace kalvren::core::api {

void IService::Restart()
{
    KLOG(LogInstance(), log::verbose) << "Restart";
    Stop();
    Start();
}

QString IService::CreateInfoMessage(const QString& text) const
{
    return QStringLiteral("%1 service: %2").arg(ServiceName(), text);
}

} // namespace kalvren::core::api
