#include "support/TemporaryDatabase.h"

#include "database/KalvrenDatabase.h"
#include "database/SqlDatabase.h"

#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace kalvren::test {

using core::database::KalvrenDatabase;
using core::database::SqlDatabase;

TemporaryDatabase::TemporaryDatabase(QString fileName)
    : m_fileName(std::move(fileName))
{
}

TemporaryDatabase::~TemporaryDatabase()
{
    SqlDatabase::Remove();
    SqlDatabase::SetDatabaseConfig({});
}

bool TemporaryDatabase::Create()
{
    if (!m_directory.isValid())
        return false;
    core::database::SqlDatabaseConfig config;
    config.database_name = m_fileName;
    config.SetDatabasePath(m_directory.path());
    return KalvrenDatabase::CreateDatabase(config) && KalvrenDatabase::CreateOrUpdateTables();
}

QString TemporaryDatabase::File() const { return m_directory.filePath(m_fileName); }

core::AddressHistory TemporaryDatabase::StoredHistory() const
{
    std::optional<core::AddressHistory> stored;
    EXPECT_TRUE(CallOnWorker([&] { return KalvrenDatabase().GetAllTransactionHistory(stored); }));
    return stored.value_or(core::AddressHistory {});
}

} // namespace kalvren::test
