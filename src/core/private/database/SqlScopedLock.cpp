#include "database/SqlScopedLock.h"

#include "database/DatabaseStore.h"

namespace kalvren::core::database {

SqlScopedLock::SqlScopedLock() : SqlScopedLock(DatabaseStore::Live())
{
}

SqlScopedLock::SqlScopedLock(DatabaseStore& store) : m_operations(store.operations)
{
    m_operations.lock();
}

SqlScopedLock::~SqlScopedLock()
{
    m_operations.unlock();
}

} // namespace kalvren::core::database
