#include "database/SqlScopedLock.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kalvren::core::database {
namespace {

std::recursive_mutex g_databaseMutex;
std::atomic<std::uint64_t> g_holdCount { 0 };

} // namespace

SqlScopedLock::SqlScopedLock()
{
    g_databaseMutex.lock();
    ++g_holdCount;
}

SqlScopedLock::~SqlScopedLock()
{
    --g_holdCount;
    g_databaseMutex.unlock();
}

bool SqlScopedLock::IsLocked()
{
    return g_holdCount.load() != 0;
}

} // namespace kalvren::core::database
