/*
 * Compares the metrics text rendered from running totals, connected client ids, open orders and
 * swaps with the text expected for them. The first two tests match the output as a whole, so a
 * change to the order of lines, a label or the format of a number fails them. The last test feeds
 * in hostile label values and searches for fragments instead. Everything is built in memory, with
 * no server or clock involved.
 */
#include "orderserver/MetricsText.h"

#include "orderserver/StatsOrders.h"

#include <gtest/gtest.h>

namespace metrics_text_test {

using kalvren::orderservice::RenderMetrics;
using kalvren::orderservice::StatState;
using kalvren::orderservice::TimedOrder;
using kalvren::orderservice::TimedOrders;
using kalvren::test::MakeStatsOrder;

// The final 123 is milliseconds, so a timestamp cut to whole seconds would no longer match the
// expected 1700000000123.
const QDateTime kTime = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);

TEST(MetricsTextTest, NothingToReport)
{
    StatState totals;
    totals.connections_total = 4;
    totals.orders_total = 2;
    totals.orders_volume_total["BTC"] = float100_t("1.5");
    // With no clients, orders or swaps the counts are still written as 0, while the lines for
    // single items and the placed and in-progress volumes are absent. The total volume line comes
    // from the totals alone.
    EXPECT_EQ(RenderMetrics(totals, {}, {}, {}),
        "up 1\n"
        "clients{type=\"connected\"} 0\n"
        "clients{type=\"connections-total\"} 4\n"
        "orders{type=\"placed\"} 0\n"
        "orders{type=\"total\"} 2\n"
        "orders_volume{type=\"total\",name=\"BTC\"} 1.5\n"
        "swaps{type=\"in-progress\"} 0\n"
        "swaps{type=\"total\"} 0\n"
        "swaps{type=\"started\"} 0\n"
        "swaps{type=\"finished\"} 0\n"
        "swaps{type=\"error\"} 0\n");
}

TEST(MetricsTextTest, ClientsPlacedOrdersAndRunningSwaps)
{
    const std::set<QUuid> clients { QUuid("{bbbbbbbb-0000-4000-8000-000000000000}"),
        QUuid("{aaaaaaaa-0000-4000-8000-000000000000}") };
    // An id that is not a UUID in braces must come through unchanged as the maker_uuid label.
    auto unbracedMaker = MakeStatsOrder("o2", "ETH", "2", "BTC", "0.1");
    unbracedMaker.maker.network_identity.id = "plain-maker";
    // o3 differs by its trailing true and appears nowhere in the expected text: 2 orders are
    // placed, not 3, and BTC adds up to 0.5 + 0.1 = 0.6 across both sides of o1 and o2, without
    // the 9.
    const TimedOrders open {
        { "o1", TimedOrder { kTime, MakeStatsOrder("o1", "BTC", "0.5", "USDT", "15000") } },
        { "o2", TimedOrder { kTime, unbracedMaker } },
        { "o3", TimedOrder { kTime, MakeStatsOrder("o3", "BTC", "9", "USDT", "9", true) } },
    };
    // s1 and s2 count, giving BTC 0.25 + 0.25 = 0.5 and ETH 4 + 1 = 5; s3, whose last flag is
    // false, does not. The braces around cccc are dropped, and s2, which names no taker, gets the
    // label null.
    const TimedOrders swaps {
        { "s1", TimedOrder { kTime, MakeStatsOrder("s1", "BTC", "0.25", "ETH", "4", true, true, "{cccc}") } },
        { "s2", TimedOrder { kTime, MakeStatsOrder("s2", "BTC", "0.25", "ETH", "1", true, true) } },
        { "s3", TimedOrder { kTime, MakeStatsOrder("s3", "BTC", "7", "ETH", "7", true, false) } },
    };
    EXPECT_EQ(RenderMetrics(StatState {}, clients, open, swaps),
        "up 1\n"
        "client{uuid=\"aaaaaaaa-0000-4000-8000-000000000000\"} 1\n"
        "client{uuid=\"bbbbbbbb-0000-4000-8000-000000000000\"} 1\n"
        "clients{type=\"connected\"} 2\n"
        "clients{type=\"connections-total\"} 0\n"
        "order{timestamp=\"1700000000123\",maker_uuid=\"11111111-2222-4333-8444-555555555555\",order_id=\"o1\","
        "maker_currency=\"BTC\",taker_currency=\"USDT\"} 1\n"
        "order{timestamp=\"1700000000123\",maker_uuid=\"plain-maker\",order_id=\"o2\",maker_currency=\"ETH\","
        "taker_currency=\"BTC\"} 1\n"
        "orders{type=\"placed\"} 2\n"
        "orders{type=\"total\"} 0\n"
        "orders_volume{type=\"placed\",name=\"BTC\"} 0.6\n"
        "orders_volume{type=\"placed\",name=\"ETH\"} 2\n"
        "orders_volume{type=\"placed\",name=\"USDT\"} 15000\n"
        "swap{timestamp=\"1700000000123\",maker_uuid=\"11111111-2222-4333-8444-555555555555\",taker_uuid=\"cccc\","
        "order_id=\"s1\",maker_currency=\"BTC\",taker_currency=\"ETH\"} 1\n"
        "swap{timestamp=\"1700000000123\",maker_uuid=\"11111111-2222-4333-8444-555555555555\",taker_uuid=\"null\","
        "order_id=\"s2\",maker_currency=\"BTC\",taker_currency=\"ETH\"} 1\n"
        "swaps{type=\"in-progress\"} 2\n"
        "swaps{type=\"total\"} 0\n"
        "swaps{type=\"started\"} 0\n"
        "swaps{type=\"finished\"} 0\n"
        "swaps{type=\"error\"} 0\n"
        "swaps_volume{type=\"in-progress\",name=\"BTC\"} 0.5\n"
        "swaps_volume{type=\"in-progress\",name=\"ETH\"} 5\n");
}

TEST(MetricsTextTest, LabelValuesFromClientsAreEscaped)
{
    EXPECT_EQ(kalvren::orderservice::EscapeLabelValue("plain"), "plain");
    EXPECT_EQ(kalvren::orderservice::EscapeLabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");

    // Unescaped, this order id would close its label early and put a line of its own, fake 1, into
    // the metrics.
    const TimedOrders open { { "x", TimedOrder { kTime,
                                        MakeStatsOrder("x\"} 1\nfake 1", "BT\\C", "abc", "USDT", "1") } } };
    const std::string text = RenderMetrics(StatState {}, {}, open, {});
    EXPECT_NE(text.find("order_id=\"x\\\"} 1\\nfake 1\",maker_currency=\"BT\\\\C\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\nfake 1"), std::string::npos);
    // The amount that is no number is left out of the placed volume; the other side counts.
    EXPECT_NE(text.find("orders_volume{type=\"placed\",name=\"USDT\"} 1\n"), std::string::npos);
    // The order line carries this currency as maker_currency, so the search can only match a
    // volume line.
    EXPECT_EQ(text.find("name=\"BT\\\\C\"}"), std::string::npos);
}

} // namespace metrics_text_test
