#include "ethereum/TokenRegistry.h"
#include "ethereum/TokenTables.h"

#include "config/KalvrenConfigurator.h"
#include "common/SysPaths.h"

#include <QFile>

#include <gtest/gtest.h>

namespace mainnet_token_registry_test {

namespace erc20 = kalvren::ethereum::erc20;

void WriteNetType(const char* netType)
{
    QFile file(kalvren::config::KalvrenConfigurator::GetConfigFileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(R"({"common": {"net-type": ")") + netType + R"("}})");
}

// The only test of this program: the configuration is read once per run and the network
// choice kept for the rest of it.
TEST(MainnetTokenRegistryTest, ANetTypeOtherThanTestnetSelectsTheMainTableForTheRun)
{
    kalvren::syspaths::CreateKalvrenConfigPath();
    // Only "testnet" in exactly these letters means the test network.
    WriteNetType("Testnet");

    EXPECT_TRUE(erc20::ContainsName("USDT"));
    EXPECT_EQ(erc20::FindAddressByName("USDT"), "0xdac17f958d2ee523a2206206994597c13d831ec7");
    EXPECT_EQ(erc20::FindNameByAddress("0XDAC17F958D2EE523A2206206994597C13D831EC7"), "USDT");
    EXPECT_FALSE(erc20::FindNameByAddress(erc20::tables::kTestnetUsdtAddress));

    WriteNetType("testnet");
    EXPECT_EQ(erc20::FindAddressByName("USDT"), "0xdac17f958d2ee523a2206206994597c13d831ec7");
}

} // namespace mainnet_token_registry_test
