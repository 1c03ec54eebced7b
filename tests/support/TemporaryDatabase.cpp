/*
 * Installs a database for a test through SqlDatabase's process-wide configuration and clears that
 * again on destruction. The constructors only store names, so Create() must succeed before the
 * history is read. An empty m_folder selects the temporary directory.
 */
#include "support/TemporaryDatabase.h"

#include "database/KalvrenDatabase.h"
#include "database/SqlDatabase.h"

#include "support/EventLoop.h"

#include <QDir>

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

TemporaryDatabase::TemporaryDatabase(QString fileName, QString folder)
    : m_fileName(std::move(fileName))
    , m_folder(std::move(folder))
{
}

TemporaryDatabase::~TemporaryDatabase()
{
    SqlDatabase::Remove();
    // Static state would outlive this object and keep naming a folder that m_directory deletes
    // right after this body.
    SqlDatabase::SetDatabaseConfig({});
}

bool TemporaryDatabase::Create()
{
    // mkpath() also succeeds when the folder already exists.
    if (m_folder.isEmpty() ? !m_directory.isValid() : !QDir().mkpath(m_folder))
        return false;
    core::database::SqlDatabaseConfig config;
    config.database_name = m_fileName;
    config.SetDatabasePath(Folder());
    return KalvrenDatabase::CreateDatabase(config) && KalvrenDatabase::CreateOrUpdateTables();
}

QString TemporaryDatabase::Folder() const { return m_folder.isEmpty() ? m_directory.path() : m_folder; }

QString TemporaryDatabase::File() const { return QDir(Folder()).filePath(m_fileName); }

core::AddressHistory TemporaryDatabase::StoredHistory() const
{
    std::optional<core::AddressHistory> stored;
    // A failed read marks the test as failed but does not stop it; without a stored value the
    // result is an empty history.
    EXPECT_TRUE(CallOnWorker([&] { return KalvrenDatabase().GetAllTransactionHistory(stored); }));
    return stored.value_or(core::AddressHistory {});
}

} // namespace kalvren::test
