#pragma once

#include "database/SqlDatabaseConfig.h"

#include <mutex>
#include <set>

namespace kalvren::core::database {

class SqlDatabase;

// The database configuration of one run and every thread's connection object, so that a change
// of file closes them all. Made and kept by kalvren::ProcessStores.
struct DatabaseStore {
    DatabaseStore() = default;
    // Closes every connection still registered and removes it from Qt's list, under the database
    // lock. The objects stay with their threads, inert: the next Instance() there makes a new
    // one, of the store live then.
    ~DatabaseStore();
    DatabaseStore(const DatabaseStore&) = delete;
    DatabaseStore& operator=(const DatabaseStore&) = delete;

    // The live owner's store; see common/ProcessStore.h.
    static DatabaseStore& Live();

    std::mutex mutex;
    SqlDatabaseConfig config;
    std::set<SqlDatabase*> connections;
};

} // namespace kalvren::core::database
