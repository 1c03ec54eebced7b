#include "process/ProcessStores.h"

#include "accounts/NonceBook.h"
#include "cache/GlobalCache.h"
#include "common/ThreadPool.h"
#include "config/Config.h"
#include "config/ConfiguredNet.h"
#include "config/KalvrenConfigurator.h"
#include "database/KalvrenDatabase.h"
#include "database/SqlDatabase.h"
#include "keys/KeyFile.h"
#include "keys/KeyGenerator.h"
#include "support/ProgramStores.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <stdexcept>

namespace process_stores_test {

using kalvren::KeyGenerator;
using kalvren::NonceBook;
using kalvren::ProcessStores;
using kalvren::core::cache::GlobalCache;
using kalvren::core::database::KalvrenDatabase;
using kalvren::core::database::SqlDatabase;
using kalvren::core::database::SqlDatabaseConfig;

constexpr const char* kSender = "0x00000000000000000000000000000000000000aa";

// A data folder of its own for one run, as a program started with another home has; the test
// program's own comes back when it goes.
class DataHome {
public:
    DataHome()
        : m_previous(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    }
    ~DataHome() { qputenv("XDG_DATA_HOME", m_previous); }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

private:
    QTemporaryDir m_home;
    const QByteArray m_previous;
};

// What a run leaves in the stores, read back at its end.
struct RunTraces {
    QUuid installation;
    QString databaseFile;
    QString workerConnection;
};

// Fills every store as a wallet's run does: a main network configuration read and cached, a
// database written from this thread and opened from a worker that outlives the run, a wallet
// in the key generator, a leased nonce, a cached value and the installation uuid.
RunTraces FillEveryStore(thread_pool& worker, const QString& databaseFolder)
{
    RunTraces traces;
    kalvren::config::KalvrenConfigurator::InitConfigFile();
    QFile config(kalvren::config::KalvrenConfigurator::GetConfigFileName());
    EXPECT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(R"({"common": {"net-type": "mainnet"}})");
    config.close();
    kalvren::config::KalvrenConfigurator::CacheAll();
    EXPECT_FALSE(kalvren::config::IsTestnetConfigured());

    SqlDatabaseConfig database;
    database.database_name = "swaps-mainnet.db";
    database.SetDatabasePath(databaseFolder);
    EXPECT_TRUE(KalvrenDatabase::CreateDatabase(database) && KalvrenDatabase::CreateOrUpdateTables());
    SqlDatabase& own = *SqlDatabase::Instance();
    EXPECT_TRUE(own.Open());
    auto insert = own.CreateQuery();
    EXPECT_TRUE(insert.Prepare("CREATE TABLE run_mark (value INTEGER);") && insert.Exec());
    insert.clear();
    EXPECT_TRUE(insert.Prepare("INSERT INTO run_mark VALUES (1);") && insert.Exec());
    insert.clear();
    traces.databaseFile = database.GetDatabaseFile();
    traces.workerConnection = worker
                                  .submit([] {
                                      EXPECT_TRUE(SqlDatabase::Instance()->Open());
                                      return SqlDatabase::GetConnectionName();
                                  })
                                  .get();

    EXPECT_TRUE(KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x42)));
    EXPECT_EQ(NonceBook::Instance().Lease(kSender, 5), 5);
    GlobalCache::SetValue(QVariant(21), "Account", "BTC", "Balance");
    traces.installation = KeyFile::GetKalvrenUuid();
    return traces;
}

TEST(ProcessStoresTest, ANewOwnerStartsCleanAndTheOldOneLeftNoConnectionOpen)
{
    const kalvren::test::WithoutProgramStores ownersOfThisTest;
    // One worker thread for both runs: its connection of the first run must not serve the second.
    thread_pool worker(1);
    QTemporaryDir databaseFolder;
    RunTraces first;
    {
        const DataHome home;
        const ProcessStores stores;
        first = FillEveryStore(worker, databaseFolder.path());
    }

    EXPECT_TRUE(QSqlDatabase::connectionNames().isEmpty()) << "every thread's connection is removed";
    // SQLite removes the write-ahead journal when the file's last connection closes.
    EXPECT_FALSE(QFile::exists(first.databaseFile + "-wal"));

    const DataHome home;
    const ProcessStores stores;
    kalvren::config::Config config;
    EXPECT_FALSE(kalvren::config::KalvrenConfigurator().GetConfig(config)) << "no configuration file in this home";
    EXPECT_TRUE(kalvren::config::IsTestnetConfigured());
    EXPECT_TRUE(SqlDatabase::GetDatabaseConfig().database_path.isEmpty());
    EXPECT_FALSE(KeyGenerator::Instance().IsInited());
    EXPECT_THROW(KeyGenerator::Instance().GetRawPublicKey("/84'/0'/0'/0/0"), kalvren::NotInited);
    EXPECT_EQ(NonceBook::Instance().Lease(kSender, 5), 5) << "the first run's lease is gone";
    EXPECT_FALSE(GlobalCache::GetValue("Account", "BTC", "Balance").isValid());
    EXPECT_NE(KeyFile::GetKalvrenUuid(), first.installation) << "read from this run's home";
    EXPECT_FALSE(worker.submit([] { return SqlDatabase::Instance()->Open(); }).get())
        << "the worker's connection is new, with no database configured";

    // The first run's file moves and opens cleanly, with what that run wrote.
    const QString moved = databaseFolder.filePath("moved.db");
    ASSERT_TRUE(QFile::rename(first.databaseFile, moved));
    SqlDatabaseConfig reopened;
    reopened.database_name = "moved.db";
    reopened.SetDatabasePath(databaseFolder.path());
    SqlDatabase::SetDatabaseConfig(reopened);
    ASSERT_TRUE(SqlDatabase::Instance()->Open());
    auto count = SqlDatabase::Instance()->CreateQuery();
    ASSERT_TRUE(count.Prepare("SELECT COUNT(*) FROM run_mark;") && count.Exec() && count.next());
    EXPECT_EQ(count.value(0).toInt(), 1);
    count.clear();
    SqlDatabase::Remove();
}

TEST(ProcessStoresTest, ASecondOwnerWhileOneLivesIsRefusedAndTheLiveOneKeepsItsStores)
{
    ASSERT_TRUE(KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x43)));
    GlobalCache::SetValue(QVariant(3), "Account", "ETH", "Balance");

    EXPECT_THROW(ProcessStores(), std::logic_error);

    EXPECT_TRUE(KeyGenerator::Instance().IsInited());
    EXPECT_EQ(GlobalCache::GetValue("Account", "ETH", "Balance").toInt(), 3);
}

TEST(ProcessStoresDeathTest, AStoreUsedWithNoOwnerStopsTheProgramNamingIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const kalvren::test::WithoutProgramStores noOwner;
    const char* const kNoOwner = " was used while no kalvren::ProcessStores lives";
    EXPECT_DEATH(KeyGenerator::Instance(), std::string("The key generator") + kNoOwner);
    EXPECT_DEATH(SqlDatabase::Instance(), std::string("The database") + kNoOwner);
    EXPECT_DEATH(NonceBook::Instance(), std::string("The nonce book") + kNoOwner);
    EXPECT_DEATH(GlobalCache::GetValue("Account"), std::string("The value cache") + kNoOwner);
    EXPECT_DEATH(kalvren::config::IsTestnetConfigured(), std::string("The configuration cache") + kNoOwner);
    EXPECT_DEATH(KeyFile::GetKalvrenUuid(), std::string("The installation uuid") + kNoOwner);
}

} // namespace process_stores_test
