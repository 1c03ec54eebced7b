#include "common/ProcessStore.h"

#include <cstdio>
#include <cstdlib>

namespace kalvren::common {

void FailWithoutProcessStores(const char* store)
{
    std::fprintf(stderr,
        "%s was used while no kalvren::ProcessStores lives: the program makes one on its main thread, after its "
        "QCoreApplication, and uses the stores only while it lives\n",
        store);
    std::fflush(stderr);
    std::abort();
}

} // namespace kalvren::common
