#include "ethereum/TokenRegistry.h"
#include "ethereum/TokenTables.h"

#include "currency/CurrencyCatalogue.h"

#include <gtest/gtest.h>

#include <cctype>

namespace token_registry_test {

namespace erc20 = kalvren::ethereum::erc20;
namespace tables = kalvren::ethereum::erc20::tables;

constexpr char kMainnetUsdt[] = "0xdac17f958d2ee523a2206206994597c13d831ec7";

bool IsLowerHexAddress(const std::string& text)
{
    if (text.size() != 42 || text.compare(0, 2, "0x") != 0)
        return false;
    for (std::size_t index = 2; index < text.size(); ++index) {
        const char digit = text[index];
        if (!std::isdigit(static_cast<unsigned char>(digit)) && (digit < 'a' || digit > 'f'))
            return false;
    }
    return true;
}

TEST(TokenRegistryTest, BothTablesHoldUsdtAtALowerCaseAddressThatTheCatalogueKnows)
{
    ASSERT_EQ(tables::Testnet().size(), 1u);
    ASSERT_EQ(tables::Mainnet().size(), 1u);
    EXPECT_EQ(tables::Testnet().at("USDT"), tables::kTestnetUsdtAddress);
    EXPECT_EQ(tables::Mainnet().at("USDT"), kMainnetUsdt);
    for (const auto* table : { &tables::Testnet(), &tables::Mainnet() }) {
        for (const auto& [code, address] : *table) {
            EXPECT_TRUE(IsLowerHexAddress(address)) << address;
            EXPECT_NE(kalvren::core::GetCurrencyUnitFromCode(code), nullptr) << code;
        }
    }
    EXPECT_NE(tables::Testnet().at("USDT"), tables::Mainnet().at("USDT"));
}

TEST(TokenRegistryTest, AddressLookupIgnoresTheCaseOfTheGivenText)
{
    struct Case {
        const char* address;
        bool found;
    };
    const Case cases[] = {
        { kMainnetUsdt, true },
        { "0xDAC17F958D2EE523A2206206994597C13D831EC7", true },
        { "0XDAC17F958D2EE523A2206206994597C13D831EC7", true },
        { "0xdAC17F958D2ee523a2206206994597C13D831ec7", true },
        { "dac17f958d2ee523a2206206994597c13d831ec7", false },
        { "0xdac17f958d2ee523a2206206994597c13d831ec", false },
        { "0xdac17f958d2ee523a2206206994597c13d831ec70", false },
        { " 0xdac17f958d2ee523a2206206994597c13d831ec7", false },
        { "", false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.address);
        const auto code = tables::FindNameIn(tables::Mainnet(), testCase.address);
        EXPECT_EQ(code.has_value(), testCase.found);
        if (testCase.found) {
            EXPECT_EQ(*code, "USDT");
        }
    }
}

// No configuration file exists in the test's data directory, so the test network serves.
TEST(TokenRegistryTest, WithoutAReadableConfigurationTheTestNetworkServes)
{
    EXPECT_TRUE(erc20::ContainsName("USDT"));
    for (const char* code : { "usdt", "Usdt", "ETH", "BTC", "QOV", "" }) {
        EXPECT_FALSE(erc20::ContainsName(code)) << code;
        EXPECT_FALSE(erc20::FindAddressByName(code)) << code;
    }
    EXPECT_EQ(erc20::FindAddressByName("USDT"), std::string(tables::kTestnetUsdtAddress));

    std::string upper = tables::kTestnetUsdtAddress;
    for (char& character : upper)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    EXPECT_EQ(erc20::FindNameByAddress(upper), "USDT");
    EXPECT_FALSE(erc20::FindNameByAddress(kMainnetUsdt));
    EXPECT_FALSE(erc20::FindNameByAddress(""));
}

} // namespace token_registry_test
