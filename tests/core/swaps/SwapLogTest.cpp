/*
 * Checks a log entry's JSON form and how a swap's log grows. Reading JSON can fill an existing
 * entry in place, so one test starts from a known entry and looks at what is left of it. The last
 * test covers the calls on Swap that append to the log, replace its newest entry or hand that
 * entry out for editing.
 */
#include "swaps/Swap.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace swap_log_test {

using namespace kalvren::peertopeer;
using nlohmann::json;

SwapLog Entry(SwapLog::State state, const char* text, std::int64_t msecs)
{
    // The time is built in the local zone, so comparing it with a UTC time tests the instant and
    // not the zone.
    return SwapLog(state, QString::fromUtf8(text), {}, QDateTime::fromMSecsSinceEpoch(msecs));
}

TEST(SwapLogTest, JsonFormRoundTripsToTheMillisecond)
{
    const SwapLog entry(SwapLog::Problem, QString::fromUtf8("Swap failed \u2013 BTC"),
        SwapLog::MetaData { { { "tx hash", "ab" }, { "utc time", "1700000000" } } },
        QDateTime::fromMSecsSinceEpoch(1700000000789));
    const json written = entry;
    // State is written as a number, time as milliseconds, and details as pairs in their given
    // order. The escape in this raw string is resolved by the JSON parser, not by C++.
    EXPECT_EQ(written,
        json::parse(R"({"state": 3, "log": "Swap failed \u2013 BTC", "timestamp": 1700000000789,
                        "meta_data": {"data": [["tx hash", "ab"], ["utc time", "1700000000"]]}})"));
    EXPECT_TRUE(written.get<SwapLog>() == entry);
    EXPECT_EQ(written.get<SwapLog>().GetTimestamp().timeSpec(), Qt::UTC) << "read times are in UTC";
    EXPECT_EQ(json(Entry(SwapLog::Note, "", 0))["meta_data"], json::parse(R"({"data": []})"));

    // Far from now on both sides, and the same instant in another zone.
    for (const std::int64_t msecs : { std::int64_t(-86400000), std::int64_t(32503680000000) }) {
        const SwapLog far = Entry(SwapLog::Progress, "far", msecs);
        EXPECT_TRUE(json(far).get<SwapLog>() == far) << msecs;
    }
    SwapLog utc = Entry(SwapLog::Progress, "t", 1700000000000);
    utc.SetTimestamp(utc.GetTimestamp().toUTC());
    EXPECT_TRUE(utc == Entry(SwapLog::Progress, "t", 1700000000000));
}

TEST(SwapLogTest, ReadingKeepsAbsentMembersAndReplacesDetailsWhole)
{
    const SwapLog original(SwapLog::Progress, "text", SwapLog::MetaData { { { "order id", "o" } } },
        QDateTime::fromMSecsSinceEpoch(1000));
    struct Case {
        const char* json;
        SwapLog expected;
    };
    // Absent members keep their values, but a meta_data without data empties the details. 2.9
    // leaves Progress: rounding up to 3 would give Problem.
    const Case cases[] = {
        { "{}", original },
        { "[]", original },
        { R"({"meta_data": {}})", SwapLog(SwapLog::Progress, "text", {}, QDateTime::fromMSecsSinceEpoch(1000)) },
        { R"({"meta_data": {"data": [["a", "b"]]}, "state": 2.9})",
            SwapLog(SwapLog::Progress, "text", SwapLog::MetaData { { { "a", "b" } } }, QDateTime::fromMSecsSinceEpoch(1000)) },
        { R"({"log": "other", "timestamp": 2000})",
            SwapLog(SwapLog::Progress, "other", original.GetMetaData(), QDateTime::fromMSecsSinceEpoch(2000)) },
    };
    for (const auto& c : cases) {
        SwapLog entry = original;
        from_json(json::parse(c.json), entry);
        EXPECT_TRUE(entry == c.expected) << c.json;
    }
    // A member of the wrong type throws, unlike an absent one.
    for (const char* bad : { R"({"state": "2"})", R"({"log": 1})", R"({"timestamp": null})",
             R"({"meta_data": {"data": {}}})", R"({"meta_data": {"data": ["a"]}})", R"({"meta_data": {"data": [["a"]]}})",
             R"({"meta_data": {"data": [["a", 1]]}})" }) {
        SwapLog entry = original;
        EXPECT_THROW(from_json(json::parse(bad), entry), json::exception) << bad;
    }
}

TEST(SwapLogTest, DefaultEntryIsANoteMadeNow)
{
    kalvren::test::ManualClock clock(1700000000);
    const SwapLog entry;
    EXPECT_EQ(entry.GetState(), SwapLog::Note);
    EXPECT_TRUE(entry.GetLog().isNull());
    EXPECT_TRUE(entry.GetMetaData().data.empty());
    EXPECT_EQ(entry.GetTimestamp().toSecsSinceEpoch(), 1700000000);
}

TEST(SwapLogTest, AppendingAndUpdatingTheLog)
{
    Swap swap;
    EXPECT_EQ(swap.GetLastLog(), nullptr);
    // On an empty log the update does nothing; it doesn't append.
    swap.UpdateLastLog(Entry(SwapLog::Problem, "x", 1));
    EXPECT_TRUE(swap.logs.empty());

    // The last argument is the state for the entry before the new one. With none before, it goes
    // unused and the new entry keeps Progress.
    swap.AppendLog(Entry(SwapLog::Progress, "first", 1), true, SwapLog::Problem);
    ASSERT_EQ(swap.logs.size(), 1u);
    EXPECT_EQ(swap.logs[0].GetState(), SwapLog::Progress);

    // With the defaults the first entry stays as it is. The next call turns the second one to
    // Plain, and just that one.
    swap.AppendLog(Entry(SwapLog::Progress, "second", 2));
    swap.AppendLog(Entry(SwapLog::Note, "third", 3), true, SwapLog::Plain);
    ASSERT_EQ(swap.logs.size(), 3u);
    EXPECT_TRUE(swap.logs[0] == Entry(SwapLog::Progress, "first", 1));
    EXPECT_TRUE(swap.logs[1] == Entry(SwapLog::Plain, "second", 2));
    EXPECT_TRUE(swap.logs[2] == Entry(SwapLog::Note, "third", 3));

    ASSERT_NE(swap.GetLastLog(), nullptr);
    swap.GetLastLog()->SetLog("third, edited");
    // The whole newest entry is replaced, the edited text included, and the count stays at 3.
    swap.UpdateLastLog(Entry(SwapLog::Problem, "replaced", 4));
    ASSERT_EQ(swap.logs.size(), 3u);
    EXPECT_TRUE(swap.logs[2] == Entry(SwapLog::Problem, "replaced", 4));
    EXPECT_TRUE(swap.logs[1] == Entry(SwapLog::Plain, "second", 2));
}

} // namespace swap_log_test
