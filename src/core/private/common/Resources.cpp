#include "common/Resources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitKalvrenResources()
{
    Q_INIT_RESOURCE(kalvren_resources);
    Q_INIT_RESOURCE(svg);
}

namespace kalvren {

void InitResources()
{
    static std::once_flag once;
    std::call_once(once, InitKalvrenResources);
}

} // namespace kalvren
