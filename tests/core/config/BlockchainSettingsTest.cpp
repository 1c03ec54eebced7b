#include "config/BlockchainSettings.h"

#include "common/Resources.h"

#include <QFile>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace blockchain_settings_test {

using kalvren::config::BlockchainSettings;
using Confirmations = BlockchainSettings::TransactionConfirmations;
using nlohmann::json;

json BuiltInSettings()
{
    kalvren::InitResources();
    QFile file(":/config/blockchain-settings.json");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return json::parse(file.readAll().toStdString());
}

Confirmations Make(const char* name, int n) { return { name, n, n, n, n }; }

TEST(BlockchainSettingsTest, BuiltInModels)
{
    json document = BuiltInSettings();
    struct Case {
        const char* model;
        const char* code;
        const char* token;
        Confirmations expected;
    };
    const Case cases[] = {
        { "low", "BTC", "", Make("BTC", 3) },
        { "low", "ETH", "", Make("ETH", 7) },
        { "low", "USDT", "", Make("USDT", 7) },
        { "low", "QOV", "", Make("Default", 1) },
        { "low", "QOV", "ERC20", Make("ERC20", 7) },
        { "ultra-low", "BTC", "", Make("BTC", 6) },
        { "ultra-low", "USDT", "", Make("USDT", 12) },
        { "ultra-low", "QOV", "", Make("Default", 1) },
        { "missing-model", "BTC", "", Make("Default", 1) },
    };
    for (const auto& c : cases) {
        document["transaction-confirmations"]["rick-model"] = c.model;
        const BlockchainSettings settings(document);
        EXPECT_EQ(settings.GetTransactionConfirmations(c.code, c.token), c.expected) << c.model << " " << c.code;
    }
}

TEST(BlockchainSettingsTest, EntriesAreClampedAndGapsAreOne)
{
    const BlockchainSettings settings(json::parse(R"({"transaction-confirmations":{"rick-model":"m","models":{"m":{
        "Default": {"deploy-confirmations-min": 9, "fund-confirmations-min": 9,
                    "redeem-confirmations-min": 9, "refund-confirmations-min": 9},
        "BTC": {"deploy-confirmations-min": 0, "fund-confirmations-min": 250, "refund-confirmations-min": 4.7},
        "ETH": 5,
        "BOOL": {"deploy-confirmations-min": true, "fund-confirmations-min": "12"}
    }}}})"));
    EXPECT_EQ(settings.GetTransactionConfirmations("BTC", ""), (Confirmations { "BTC", 1, 100, 1, 4 }));
    EXPECT_EQ(settings.GetTransactionConfirmations("ETH", ""), Make("ETH", 1)) << "a plain value is found";
    EXPECT_EQ(settings.GetTransactionConfirmations("BOOL", ""), (Confirmations { "BOOL", 1, 1, 1, 1 }))
        << "a text counts as missing";
    EXPECT_EQ(settings.GetTransactionConfirmations("XYZ", ""), Make("Default", 9));
}

TEST(BlockchainSettingsTest, FallsBackToBuiltInRecord)
{
    for (const char* document : {
             "null",
             "[]",
             R"({"transaction-confirmations": 3})",
             R"({"transaction-confirmations": {"rick-model": 1, "models": {}}})",
             R"({"transaction-confirmations": {"rick-model": "m", "models": []}})",
             R"({"transaction-confirmations": {"rick-model": "m", "models": {"m": {"ETH": {}}}}})",
             R"({"transaction-confirmations": {"rick-model": "m", "models": {"m": null}}})",
         }) {
        const BlockchainSettings settings(json::parse(document));
        EXPECT_EQ(settings.GetTransactionConfirmations("BTC", ""), Make("Default", 1)) << document;
    }
}

} // namespace blockchain_settings_test
