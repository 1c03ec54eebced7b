#include "ThreadCaches.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace kalvren::orderserver {
namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kNoThreadCaches = "glibc.malloc.tcache_count=0";

} // namespace

void StartWithoutThreadCaches(char* argv[])
{
    const char* set = std::getenv(kTunables);
    std::string tunables = set ? set : "";
    // Set by the start before this one, or by whoever started the program.
    if (tunables.find("glibc.malloc.tcache_count=") != std::string::npos)
        return;
    tunables += (tunables.empty() ? "" : ":") + std::string(kNoThreadCaches);
    if (::setenv(kTunables, tunables.c_str(), 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
    // Still here: the program runs on with the caches.
    if (set)
        ::setenv(kTunables, set, 1);
    else
        ::unsetenv(kTunables);
}

} // namespace kalvren::orderserver
