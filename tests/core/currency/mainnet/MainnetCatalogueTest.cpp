#include "currency/Catalogues.h"
#include "currency/CurrencyCatalogue.h"

#include "config/KalvrenConfigurator.h"
#include "common/SysPaths.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace mainnet_catalogue_test {

namespace catalogue = kalvren::core::catalogue;

// The only test of this program: the configuration it writes is read once per run and the
// catalogue choice is kept for the rest of it.
TEST(MainnetCatalogueTest, ConfiguredMainnetSelectsTheMainCatalogueForTheRun)
{
    kalvren::syspaths::CreateKalvrenConfigPath();
    QFile file(kalvren::config::KalvrenConfigurator::GetConfigFileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"common": {"net-type": "mainnet"}})");
    file.close();

    const char* codes[] = { "BTC", "ETH", "QOV", "USDT" };
    for (std::size_t index = 0; index < std::size(codes); ++index) {
        EXPECT_EQ(kalvren::core::GetCurrencyUnitFromCode(codes[index]), &catalogue::Mainnet()[index]);
        EXPECT_EQ(kalvren::core::GetCurrencyUnitFromAssetName(codes[index]), &catalogue::Mainnet()[index]);
    }
    const auto token = nlohmann::json::parse(R"({"code":"USDT"})").get<kalvren::core::api::CurrencyUnit>();
    EXPECT_EQ(token.parent, &catalogue::Mainnet()[1]);

    // Changing the file does not change the choice before the next start.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"common": {"net-type": "testnet"}})");
    file.close();
    EXPECT_EQ(kalvren::core::GetCurrencyUnitFromCode("BTC"), &catalogue::Mainnet()[0]);
}

} // namespace mainnet_catalogue_test
