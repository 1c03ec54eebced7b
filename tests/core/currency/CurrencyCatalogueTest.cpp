/*
 * Checks the currency catalogues of the two networks and what is built on them. Lookups by code or
 * asset name return pointers into the catalogue in use, so the tests compare addresses as well as
 * values. The JSON form carries the code alone, and reading it back goes through the catalogue for
 * the other members. Icons and quote identifiers depend on the code too. An unknown code gives
 * nullptr in a lookup but the null unit in JSON, and the tests keep these two results apart.
 */
#include "currency/Catalogues.h"
#include "currency/CurrencyCatalogue.h"
#include "currency/CurrencyIdentifiers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace currency_catalogue_test {

using kalvren::core::api::CurrencyUnit;
namespace catalogue = kalvren::core::catalogue;

// What a catalogue entry must hold, written out here independently of the catalogue.
struct Entry {
    const char* name;
    const char* code;
    int decimals;
    const char* scale;
    std::int64_t timeoutMinutes;
    // Position of the parent within the same catalogue, since the parent is a pointer and differs
    // between the networks.
    int parentIndex; // -1: no parent
};

// The order is part of the check: row n is compared with entry n of each catalogue, and other
// tests pick entries by position. An entry added to the catalogues needs its row here at the same
// index. The scale is 10 to the power of decimals, as in 6 and 1000000.
const Entry kEntries[] = {
    { "Bitcoin", "BTC", 8, "100000000", 120, -1 },
    { "Ethereum", "ETH", 18, "1000000000000000000", 60, -1 },
    { "QOV", "QOV", 18, "1000000000000000000", 60, 1 },
    { "Tether USD", "USDT", 6, "1000000", 60, 1 },
};

// The null unit is a real object with "null" as its texts, not a null pointer. Its scale is 0, so
// code that divides by the scale has to handle it first.
void ExpectNullUnit(const CurrencyUnit& unit)
{
    EXPECT_EQ(unit.name, "null");
    EXPECT_EQ(unit.asset_name, "null");
    EXPECT_EQ(unit.code, "null");
    EXPECT_EQ(unit.decimals, 0);
    EXPECT_EQ(unit.scale, 0);
    EXPECT_EQ(unit.unconfirmed_timeout_minutes, 0);
    EXPECT_EQ(unit.parent, nullptr);
}

TEST(CurrencyCatalogueTest, BothNetworksHoldTheSameFourEntriesWithTheirOwnParents)
{
    for (const auto* units : { &catalogue::Testnet(), &catalogue::Mainnet() }) {
        for (std::size_t index = 0; index < units->size(); ++index) {
            const Entry& expected = kEntries[index];
            const CurrencyUnit& unit = (*units)[index];
            SCOPED_TRACE(expected.code);
            EXPECT_EQ(unit.name, expected.name);
            EXPECT_EQ(unit.asset_name, expected.code);
            EXPECT_EQ(unit.code, expected.code);
            EXPECT_EQ(unit.decimals, expected.decimals);
            EXPECT_EQ(unit.scale, uint256_t(expected.scale));
            EXPECT_EQ(unit.unconfirmed_timeout_minutes, expected.timeoutMinutes);
            // Addresses are compared, not values: the parent of a mainnet token must be mainnet's
            // own Ether entry, and an equal entry of the test network would fail.
            if (expected.parentIndex < 0)
                EXPECT_EQ(unit.parent, nullptr);
            else
                EXPECT_EQ(unit.parent, &(*units)[expected.parentIndex]);
        }
    }
    EXPECT_NE(&catalogue::Testnet(), &catalogue::Mainnet());
}

TEST(CurrencyCatalogueTest, DefaultUnitIsTheNullUnit)
{
    ExpectNullUnit(CurrencyUnit());
    ExpectNullUnit(catalogue::NullUnit());
}

// No configuration file exists in the test's data directory, so the test networks serve.
TEST(CurrencyCatalogueTest, LookupsFindEntriesOfTheTestCatalogue)
{
    for (std::size_t index = 0; index < std::size(kEntries); ++index) {
        const std::string code = kEntries[index].code;
        // The address shows both that the entry itself is returned, not a copy, and that it
        // belongs to the test catalogue.
        EXPECT_EQ(kalvren::core::GetCurrencyUnitFromCode(code), &catalogue::Testnet()[index]) << code;
        EXPECT_EQ(kalvren::core::GetCurrencyUnitFromAssetName(code), &catalogue::Testnet()[index]) << code;
    }
    // "null" is a code that can be found: it gives the null unit, whereas a miss gives nullptr.
    EXPECT_EQ(kalvren::core::GetCurrencyUnitFromCode("null"), &catalogue::NullUnit());
    EXPECT_EQ(kalvren::core::GetCurrencyUnitFromAssetName("null"), &catalogue::NullUnit());
}

TEST(CurrencyCatalogueTest, LookupsThatMissGiveNull)
{
    // Matching is exact: another case, a trailing blank or the display name instead of the code
    // finds nothing.
    for (const char* text : { "btc", "Bitcoin", "Tether USD", "", "BTC ", "NULL", "DAI" }) {
        EXPECT_EQ(kalvren::core::GetCurrencyUnitFromCode(text), nullptr) << text;
        EXPECT_EQ(kalvren::core::GetCurrencyUnitFromAssetName(text), nullptr) << text;
    }
}

TEST(CurrencyCatalogueTest, JsonFormIsTheCodeAndReadsBackTheCatalogueEntry)
{
    for (const auto& unit : catalogue::Testnet()) {
        const nlohmann::json json = unit;
        // Exact equality also proves that no other member is written, so stored JSON does not
        // freeze decimals or scale.
        EXPECT_EQ(json, nlohmann::json({ { "code", unit.code.toStdString() } }));
        const auto read = json.get<CurrencyUnit>();
        EXPECT_EQ(read.code, unit.code);
        EXPECT_EQ(read.name, unit.name);
        EXPECT_EQ(read.scale, unit.scale);
        EXPECT_EQ(read.parent, unit.parent);
    }
}

TEST(CurrencyCatalogueTest, JsonReaderEdgeCases)
{
    const CurrencyUnit& bitcoin = catalogue::Testnet()[0];
    struct Case {
        const char* json;
        const char* expectedCode; // nullptr: unit left as it was (Bitcoin)
    };
    // Only an object with a "code" member changes the unit. Text, arrays and objects without that
    // member leave it as it was, with no exception.
    const Case cases[] = {
        { R"({"code":"null"})", "null" },
        { R"({"code":"USDT"})", "USDT" },
        { R"({"code":"DOGE"})", "null" }, // unknown codes become no currency
        { R"({})", nullptr },
        { R"({"name":"ETH"})", nullptr },
        { R"("ETH")", nullptr },
        { R"([{"code":"ETH"}])", nullptr },
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh Bitcoin unit, so "BTC" afterwards means that the reader
        // did not touch it.
        CurrencyUnit unit = bitcoin;
        kalvren::core::api::from_json(nlohmann::json::parse(c.json), unit);
        EXPECT_EQ(unit.code.toStdString(), c.expectedCode ? c.expectedCode : "BTC") << c.json;
        if (c.expectedCode && std::string(c.expectedCode) == "null")
            ExpectNullUnit(unit);
    }
    // A code that is present but not text is an error, unlike a missing one, and the exception
    // reaches the caller.
    CurrencyUnit unit;
    EXPECT_THROW(kalvren::core::api::from_json(nlohmann::json::parse(R"({"code":5})"), unit), nlohmann::json::type_error);
}

TEST(CurrencyCatalogueTest, IconsStylesAndQuoteIdentifiers)
{
    struct Case {
        const char* code;
        const char* icon;
        const char* gecko;
        const char* yahoo;
    };
    const Case cases[] = {
        { "BTC", ":/res/svg/currencies/BTC.svg", "bitcoin", "BTC-USD" },
        { "ETH", ":/res/svg/currencies/ETH.svg", "ethereum", "ETH-USD" },
        { "USDT", ":/res/svg/currencies/USDT.svg", "tether", "USDT-USD" },
    };
    for (const auto& c : cases) {
        const CurrencyUnit& unit = *kalvren::core::GetCurrencyUnitFromCode(c.code);
        EXPECT_EQ(kalvren::core::GetCurrencyIcon(unit), c.icon);
        EXPECT_EQ(kalvren::core::GetCurrencyIconStyle(unit),
            QString("background-color: rgba(0, 0, 0, 0); image: url(%1);").arg(c.icon));
        EXPECT_EQ(kalvren::core::GetCurrencyGeckoId(unit), c.gecko);
        EXPECT_EQ(kalvren::core::GetCurrencyYahooId(unit), c.yahoo);
    }
    // Still Bitcoin in every member but the code, which shows that the code alone decides and that
    // its case counts.
    CurrencyUnit lowerCase = *kalvren::core::GetCurrencyUnitFromCode("BTC");
    lowerCase.code = "btc";
    for (const CurrencyUnit* unit : { kalvren::core::GetCurrencyUnitFromCode("QOV"), &catalogue::NullUnit(),
             static_cast<const CurrencyUnit*>(&lowerCase) }) {
        // A null QString is stricter than an empty one: a result of "" would fail here.
        EXPECT_TRUE(kalvren::core::GetCurrencyIcon(*unit).isNull()) << unit->code.toStdString();
        EXPECT_TRUE(kalvren::core::GetCurrencyIconStyle(*unit).isNull()) << unit->code.toStdString();
        EXPECT_TRUE(kalvren::core::GetCurrencyGeckoId(*unit).isNull()) << unit->code.toStdString();
        EXPECT_TRUE(kalvren::core::GetCurrencyYahooId(*unit).isNull()) << unit->code.toStdString();
    }
}

} // namespace currency_catalogue_test
