#include "database/SqlScopedLock.h"

#include <mutex>

namespace kalvren::core::database {
namespace {

// Lives as long as the process, not as the process's stores: a pool thread's connection may be
// destroyed as its thread ends, after the stores' teardown began, and takes this lock first.
std::recursive_mutex g_databaseMutex;

} // namespace

SqlScopedLock::SqlScopedLock()
{
    g_databaseMutex.lock();
}

SqlScopedLock::~SqlScopedLock()
{
    g_databaseMutex.unlock();
}

} // namespace kalvren::core::database
