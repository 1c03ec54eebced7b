#include "config/Config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace config_test {

using kalvren::config::Config;
using nlohmann::json;

const json kDocument = json::parse(R"({
    "common": { "config-version": 2, "log-level": 4.9, "net-type": "mainnet",
                "update-balance-interval-ms": 15000 },
    "testnet": { "database-name": "swaps-testnet.db" },
    "mainnet": { "database-name": "swaps-mainnet.db",
                 "servers": { "order-server": { "address": "wss://orders.example:1501" },
                              "bitcoin": { "node": { "address": "not a url at all" } },
                              "ethereum": { "node": "flat", "block-explorer": { "api-key": "KEY" } } } }
})");

TEST(ConfigTest, ReadsCommonValuesAndFallsBackWhenMissing)
{
    const Config config(kDocument);
    EXPECT_EQ(config.GetConfigVersion(), 2u);
    EXPECT_EQ(config.GetLogLevel(3), 4u) << "a fraction is truncated";
    EXPECT_EQ(config.GetNetType("testnet"), "mainnet");
    EXPECT_EQ(config.GetUpdateBalanceIntervalMs(1), 15000u);
    EXPECT_EQ(config.GetUpdateHistoryIntervalMs(300000), 300000u);
    EXPECT_EQ(config.GetUpdateNetworkFeeIntervalMs(), std::nullopt);
}

TEST(ConfigTest, ReadsPerNetworkValuesFromTheSelectedSection)
{
    const Config config(kDocument);
    EXPECT_EQ(config.GetDatabaseName(""), "swaps-mainnet.db");
    EXPECT_EQ(config.GetOrderServerAddress(), QUrl("wss://orders.example:1501"));
    EXPECT_TRUE(config.GetNodeServerAddress("bitcoin").has_value()) << "an unusable URL is still a value";
    EXPECT_EQ(config.GetEthereumBlockExplorerApiKey(), "KEY");
    EXPECT_EQ(config.GetEthereumNodeServerAddress(), std::nullopt) << "a level that is not an object";
    EXPECT_EQ(config.GetEthereumBlockExplorerServerAddress(QUrl("https://x")), QUrl("https://x"));
}

TEST(ConfigTest, ElectrumServersAreOneTextOrAList)
{
    struct Case {
        const char* address;
        std::vector<QUrl> addresses;
    };
    const QUrl first("ssl://first.example:50002");
    const QUrl second("ssl://second.example:50002");
    const Case cases[] = {
        // As every stored configuration names it: a list of one.
        { R"("ssl://first.example:50002")", { first } },
        { R"(["ssl://first.example:50002", "ssl://second.example:50002"])", { first, second } },
        { R"(["ssl://second.example:50002", "ssl://first.example:50002"])", { second, first } },
        { "[]", {} },
        // Entries that name no server are left out; the others keep their order.
        { R"([7, "ssl://first.example:50002", null, {"a":"ssl://x:1"}, ["ssl://x:1"], "ssl://second.example:50002"])",
            { first, second } },
        { R"(["", "http://[::1", "ssl://second.example:50002"])", { second } },
        { R"("")", {} },
        { R"("http://[::1")", {} },
        { "7", {} },
        { "null", {} },
        { R"({"address":"ssl://first.example:50002"})", {} },
    };
    for (const auto& c : cases) {
        const Config config(json::parse(R"({"common":{"net-type":"testnet"},"testnet":{"servers":{"bitcoin":{"node":
            {"address":)" + std::string(c.address) + "}}}}}"));
        EXPECT_EQ(config.GetNodeServerAddresses("bitcoin"), c.addresses) << c.address;
        const QUrl fallback("ssl://fallback.example:1");
        EXPECT_EQ(config.GetNodeServerAddress("bitcoin", fallback), c.addresses.empty() ? fallback : c.addresses.front())
            << c.address;
        EXPECT_TRUE(config.GetNodeServerAddresses("litecoin").empty()) << "another chain's key";
    }
    // Another network's section is not read.
    const Config mainnet(json::parse(
        R"({"common":{"net-type":"mainnet"},"testnet":{"servers":{"bitcoin":{"node":{"address":"ssl://t:1"}}}}})"));
    EXPECT_TRUE(mainnet.GetNodeServerAddresses("bitcoin").empty());
}

// The domains reserved for examples never resolve: an address in one names no server, and
// only a whole label matches.
TEST(ConfigTest, AnAddressInAReservedDomainNamesNoServer)
{
    const struct {
        const char* address;
        bool server;
    } rows[] = {
        { "wss://orders.kalvren.example:1501", false },
        { "wss://EXAMPLE", false },
        { "wss://orders.example.:1501", false },
        { "wss://orders.invalid", false },
        { "wss:", false },
        { "not a url at all", false },
        { "wss://127.0.0.1:1501", true },
        { "wss://orders.example.com:1501", true },
        { "wss://myexample:1501", true },
        { "wss://orders.notexample", true },
    };
    for (const auto& row : rows)
        EXPECT_EQ(kalvren::config::NamesAServer(QUrl(row.address)), row.server) << row.address;
}

TEST(ConfigTest, NetTypeRule)
{
    struct Case {
        const char* document;
        bool testnet;
        std::optional<std::string> databaseName;
    };
    const Case cases[] = {
        { R"({"common":{"net-type":"testnet"},"testnet":{"database-name":"t.db"}})", true, "t.db" },
        { R"({"common":{"net-type":"mainnet"},"mainnet":{"database-name":"m.db"}})", false, "m.db" },
        // Differs only in case: main networks, and no section of that name.
        { R"({"common":{"net-type":"TestNet"},"testnet":{"database-name":"t.db"}})", false, std::nullopt },
        // Missing: test networks, but no section is read.
        { R"({"testnet":{"database-name":"t.db"}})", true, std::nullopt },
        { "null", true, std::nullopt },
        { "[]", true, std::nullopt },
    };
    for (const auto& c : cases) {
        const Config config(json::parse(c.document));
        EXPECT_EQ(config.IsTestnet(), c.testnet) << c.document;
        EXPECT_EQ(config.GetDatabaseName(), c.databaseName) << c.document;
    }
}

TEST(ConfigTest, WrongTypedValueCountsAsMissing)
{
    struct Case {
        const char* document;
    };
    for (const char* document : {
             R"({"common":{"log-level":"4","net-type":7}})",
             R"({"common":{"log-level":true,"net-type":null}})",
             R"({"common":{"log-level":[4],"net-type":{"a":1}}})",
         }) {
        const Config config(json::parse(document));
        EXPECT_EQ(config.GetLogLevel(3), 3u) << document;
        EXPECT_EQ(config.GetNetType("testnet"), "testnet") << document;
        EXPECT_TRUE(config.IsTestnet()) << document;
    }
}

TEST(ConfigTest, NegativeNumbersCountAsMissing)
{
    // A negative interval or ceiling read as its unsigned bit pattern would be a huge one.
    const struct {
        const char* value;
        std::optional<std::uint64_t> read;
    } cases[] = {
        { "-1", 3 },
        { "-9223372036854775808", 3 },
        { "-0.5", 3 },
        { "-1e300", 3 },
        { "0", 0 },
        { "2.9", 2 },
        { "18446744073709551615", UINT64_MAX },
        { "1e300", UINT64_MAX },
    };
    for (const auto& c : cases) {
        const std::string number = c.value;
        const Config config(json::parse(R"({"common":{"log-level":)" + number + R"(,"update-balance-interval-ms":)"
            + number + R"(,"max-fee-rate-sat-per-vbyte":)" + number + R"(,"max-gas-price-gwei":)" + number + "}}"));
        EXPECT_EQ(config.GetLogLevel(3), c.read) << c.value;
        EXPECT_EQ(config.GetUpdateBalanceIntervalMs(3), c.read) << c.value;
        EXPECT_EQ(config.GetFeeCeiling("max-fee-rate-sat-per-vbyte", 3), c.read) << c.value;
        EXPECT_EQ(config.GetFeeCeiling("max-gas-price-gwei", 3), c.read) << c.value;
    }
}

} // namespace config_test
