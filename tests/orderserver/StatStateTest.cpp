/*
 * Checks how StatState goes to JSON and back and how the amounts of orders are summed into volume
 * maps. Counters are written as JSON numbers and volumes as decimal text, which keeps them out of
 * binary floating point. Reading is lenient: a value of the wrong type is skipped and the rest is
 * still taken.
 */
#include "orderserver/StatState.h"

#include "orderserver/StatsOrders.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace stat_state_test {

using kalvren::orderservice::DecimalText;
using kalvren::orderservice::StatState;
using kalvren::orderservice::VolumeMap;

TEST(StatStateTest, FreshTotalsAsCompactJson)
{
    // nlohmann::json sorts object keys by default, so the dump can be compared as one fixed string
    // whatever order the fields are written in.
    EXPECT_EQ(nlohmann::json(StatState {}).dump(),
        "{\"connections_total\":0,\"orders_total\":0,\"orders_volume_total\":{},\"swaps_error\":0,\"swaps_finished\":0,"
        "\"swaps_started\":0,\"swaps_total\":0,\"swaps_volume_total\":{}}");
}

TEST(StatStateTest, JsonRoundTrip)
{
    StatState state;
    state.connections_total = 7;
    state.orders_total = 5;
    state.swaps_total = 3;
    state.swaps_started = 3;
    state.swaps_finished = 1;
    state.swaps_error = 2;
    state.orders_volume_total = { { "BTC", float100_t("1.75") }, { "USDT", float100_t("30000") } };
    state.swaps_volume_total = { { "ETH", float100_t("0.00001") } };

    const nlohmann::json json = state;
    EXPECT_EQ(json["orders_volume_total"]["BTC"], "1.75");
    EXPECT_EQ(json["swaps_volume_total"]["ETH"], "1e-05");
    StatState read;
    from_json(json, read);
    EXPECT_EQ(read, state);
    // Guards the comparison itself: if == ignored the volume maps, the check above would pass even
    // with volumes lost on the way.
    read.swaps_volume_total["ETH"] += 1;
    EXPECT_NE(read, state);
}

TEST(StatStateTest, WrongTypesAreLeftOutWithoutThrowing)
{
    const auto json = nlohmann::json::parse(R"({
        "connections_total": "7", "orders_total": 2.5, "swaps_total": 4, "swaps_error": null,
        "orders_volume_total": ["BTC"],
        "swaps_volume_total": {"BTC": "0.5", "ETH": 3, "LTC": "abc", "XMR": "inf"}
    })");
    StatState read;
    // Starts at 1 instead of the default 0 to show that the string "7" leaves the old value in
    // place and does not reset it.
    read.connections_total = 1;
    ASSERT_NO_THROW(from_json(json, read));
    EXPECT_EQ(read.connections_total, 1);
    EXPECT_EQ(read.orders_total, 0);
    EXPECT_EQ(read.swaps_total, 4);
    EXPECT_TRUE(read.orders_volume_total.empty());
    // Volumes are judged entry by entry: the number 3, the unparsable "abc" and the infinite "inf"
    // drop out, while "0.5" stays.
    EXPECT_EQ(read.swaps_volume_total, (VolumeMap { { "BTC", float100_t("0.5") } }));

    StatState untouched;
    from_json(nlohmann::json::array({ 1, 2 }), untouched);
    EXPECT_EQ(untouched, StatState {});
}

TEST(StatStateTest, DecimalTextIsTheShortestPlainForm)
{
    const std::pair<const char*, const char*> cases[] = {
        { "12.5", "12.5" },
        { "3", "3" },
        { "3.000", "3" },
        { "0", "0" },
        { "0.0004", "0.0004" },
        { "0.00001", "1e-05" },
        { "0.00000015", "1.5e-07" },
        { "-2.5", "-2.5" },
    };
    for (const auto& [input, text] : cases)
        EXPECT_EQ(DecimalText(float100_t(input)), text) << input;
}

TEST(StatStateTest, VolumesSumBothSidesAndLeaveOutAmountsThatAreNoNumbers)
{
    VolumeMap volumes;
    kalvren::orderservice::AddOrderVolumes(volumes, kalvren::test::MakeStatsOrder("a", "BTC", "0.5", "USDT", "2"));
    kalvren::orderservice::AddOrderVolumes(volumes, kalvren::test::MakeStatsOrder("b", "USDT", "3", "BTC", "1.25"));
    EXPECT_EQ(DecimalText(volumes.at("BTC")), "1.75");
    EXPECT_EQ(DecimalText(volumes.at("USDT")), "5");

    for (const char* bad : { "abc", "null", "", "nan", "inf", "1.2.3", "0x10" }) {
        SCOPED_TRACE(bad);
        VolumeMap partial;
        ASSERT_NO_THROW(
            kalvren::orderservice::AddOrderVolumes(partial, kalvren::test::MakeStatsOrder("c", "ETH", bad, "BTC", "2")));
        // A bad amount costs only its own side: ETH gets no entry, not even a zero one, and BTC
        // still gains 2.
        EXPECT_EQ(partial, (VolumeMap { { "BTC", float100_t(2) } }));
    }
}

} // namespace stat_state_test
