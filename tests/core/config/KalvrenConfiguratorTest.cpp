#include "config/KalvrenConfigurator.h"

#include "config/BlockchainSettings.h"
#include "config/Config.h"
#include "common/SysPaths.h"
#include "support/ProgramStores.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kalvren_configurator_test {

using kalvren::config::KalvrenConfigurator;

QByteArray ReadAll(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& name, const QByteArray& content)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

TEST(KalvrenConfiguratorTest, StartUpWritesBuiltInFilesAndServesThem)
{
    kalvren::test::RestartProgramStores();
    QDir(kalvren::syspaths::GetKalvrenConfigPath()).removeRecursively();
    KalvrenConfigurator::InitConfigFile();
    KalvrenConfigurator::InitBlockchainSettingsFile();
    KalvrenConfigurator::CacheAll();

    EXPECT_EQ(ReadAll(KalvrenConfigurator::GetConfigFileName()), ReadAll(":/config/config.json"));
    EXPECT_EQ(ReadAll(KalvrenConfigurator::GetBlockchainSettingsFileName()),
        ReadAll(":/config/blockchain-settings.json"));

    KalvrenConfigurator configurator;
    kalvren::config::Config config;
    ASSERT_TRUE(configurator.GetConfig(config));
    EXPECT_EQ(config.GetNetType("testnet"), "mainnet");
    EXPECT_EQ(config.GetDatabaseName(""), "swaps-mainnet.db");
    EXPECT_EQ(config.GetLogLevel(), 3u);
    EXPECT_EQ(config.GetOrderServerAddress()->port(), 1501);
    EXPECT_FALSE(kalvren::config::NamesAServer(*config.GetOrderServerAddress())) << "no order book is known yet";
    EXPECT_TRUE(kalvren::config::NamesAServer(*config.GetNodeServerAddress("bitcoin")));
    EXPECT_EQ(config.GetNodeServerAddress("bitcoin")->port(), 50002);
    kalvren::config::BlockchainSettings settings;
    ASSERT_TRUE(configurator.GetBlockchainSettings(settings));
    EXPECT_EQ(settings.GetTransactionConfirmations("BTC", "").fund, 3);

    // Read once per run: a later change of the file is not seen.
    WriteAll(KalvrenConfigurator::GetConfigFileName(), "{}");
    ASSERT_TRUE(configurator.GetConfig(config));
    EXPECT_EQ(config.GetNetType("testnet"), "mainnet");
}

// A read again serves the file as it is now, unless it cannot be read or selects the other
// network: then the configuration served before stays.
TEST(KalvrenConfiguratorTest, AReadAgainServesTheFileUnlessItCannotBeUsed)
{
    using Reread = kalvren::core::api::IConfigurator::Reread;
    kalvren::test::RestartProgramStores();
    kalvren::syspaths::CreateKalvrenConfigPath();
    const QString name = KalvrenConfigurator::GetConfigFileName();
    WriteAll(name, R"({"common": {"net-type": "testnet", "log-level": 1}})");
    KalvrenConfigurator::CacheAll();
    KalvrenConfigurator configurator;
    EXPECT_EQ(configurator.ConfigFileName(), name);
    const struct {
        const char* content;
        Reread outcome;
        // The log level served afterwards.
        std::uint64_t logLevel;
    } cases[] = {
        { R"(// saved again { "common": {"net-type": "testnet", "log-level": 2}})", Reread::Unreadable, 1 },
        { R"({"common": {"net-type": "testnet", "log-level": 2}})", Reread::Served, 2 },
        { R"({"common": {"net-type": "testnet", "log-level": )", Reread::Unreadable, 2 },
        { "", Reread::Unreadable, 2 },
        { R"({"common": {"net-type": "mainnet", "log-level": 3}})", Reread::OtherNetwork, 2 },
        // No "net-type" selects the test network.
        { R"({"common": {"log-level": 4}})", Reread::Served, 4 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        WriteAll(name, c.content);
        EXPECT_EQ(configurator.RereadConfig(), c.outcome);
        kalvren::config::Config config;
        ASSERT_TRUE(configurator.GetConfig(config));
        EXPECT_EQ(config.GetLogLevel(), c.logLevel);
    }
    QFile::remove(name);
    EXPECT_EQ(configurator.RereadConfig(), Reread::Unreadable);
}

TEST(KalvrenConfiguratorTest, MissingFileGivesCallersTheirDefaults)
{
    kalvren::test::RestartProgramStores();
    QDir(kalvren::syspaths::GetKalvrenConfigPath()).removeRecursively();
    KalvrenConfigurator::CacheAll();
    KalvrenConfigurator configurator;
    kalvren::config::Config config;
    EXPECT_FALSE(configurator.GetConfig(config));
    EXPECT_TRUE(config.IsTestnet());
    EXPECT_EQ(config.GetDatabaseName(""), "");
    kalvren::config::BlockchainSettings settings;
    EXPECT_FALSE(configurator.GetBlockchainSettings(settings));
    EXPECT_EQ(settings.GetTransactionConfirmations("BTC", "").name, "Default");
}

TEST(KalvrenConfiguratorTest, ExistingFileIsNeverOverwritten)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("config.json");
    WriteAll(name, "");
    EXPECT_TRUE(KalvrenConfigurator::CopyResourceWhenMissing(":/config/config.json", name));
    EXPECT_EQ(ReadAll(name), QByteArray());

    const QString fresh = dir.filePath("fresh.json");
    EXPECT_TRUE(KalvrenConfigurator::CopyResourceWhenMissing(":/config/config.json", fresh));
    EXPECT_EQ(ReadAll(fresh), ReadAll(":/config/config.json"));
    EXPECT_FALSE(KalvrenConfigurator::CopyResourceWhenMissing(":/config/config.json", dir.filePath("no/such/dir/x.json")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file is left behind";
}

TEST(KalvrenConfiguratorTest, ReadsFilesWithCommentsAndRefusesBadOnes)
{
    QTemporaryDir dir;
    struct Case {
        const char* content;
        bool readable;
    };
    const Case cases[] = {
        { "// line comment\n{ /* block */ \"common\": {\"log-level\": 5} }", true },
        { "[]", true },
        { "", false },
        { "null", false },
        { "{ \"common\": ", false },
    };
    for (const auto& c : cases) {
        const QString name = dir.filePath("c.json");
        WriteAll(name, c.content);
        EXPECT_EQ(KalvrenConfigurator::ReadJsonFile(name).has_value(), c.readable) << c.content;
    }
    EXPECT_FALSE(KalvrenConfigurator::ReadJsonFile(dir.filePath("missing.json")).has_value());

    WriteAll(dir.filePath("c.json"), "// comment\n{\"common\": {\"log-level\": 5}}");
    const kalvren::config::Config config(*KalvrenConfigurator::ReadJsonFile(dir.filePath("c.json")));
    EXPECT_EQ(config.GetLogLevel(3), 5u);
}

} // namespace kalvren_configurator_test
