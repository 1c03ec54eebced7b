/*
 * Checks the notes a swap keeps as free-form JSON in transaction_data, scan_data and
 * permissions_data, keyed by chain and mostly by step below it. Writers build the missing levels
 * on first use, and the tests compare the stored JSON directly to pin its layout. Reading is
 * lenient and writing is strict: a note of another shape reads as empty, zero or false, while a
 * write into it throws.
 */
#include "swaps/Swap.h"

#include <gtest/gtest.h>

namespace swap_notes_test {

using kalvren::peertopeer::Swap;
using nlohmann::json;

// The "tx" list works as a stack: append adds at the end, and removal moves the last entry over to
// "tx_rm". With h1 and h2 stored, the first removal leaves h1 in "tx" and puts h2 in "tx_rm".
TEST(SwapNotesTest, TransactionNotes)
{
    Swap swap;
    EXPECT_FALSE(swap.GetLastTxInfo("beta", "fund"));
    swap.AppendTxInfo("beta", "fund", { { "hash", "h1" } });
    EXPECT_EQ(swap.transaction_data, json::parse(R"({"beta": {"fund": {"tx": [{"hash": "h1"}]}}})"));
    swap.AppendTxInfo("beta", "fund", { { "hash", "h2" }, { "nonce", "1" }, { "gas_price", "5" } });
    EXPECT_EQ(swap.GetLastTxInfo("beta", "fund"), json::parse(R"({"hash": "h2", "nonce": "1", "gas_price": "5"})"));
    EXPECT_FALSE(swap.GetLastTxInfo("beta", "redeem"));
    EXPECT_FALSE(swap.GetLastTxInfo("alpha", "fund"));
    EXPECT_EQ(swap.GetTxInfos("beta", "fund"),
        (std::vector<json> { json { { "hash", "h1" } }, json::parse(R"({"hash": "h2", "nonce": "1", "gas_price": "5"})") }));
    EXPECT_TRUE(swap.GetTxInfos("alpha", "fund").empty());

    swap.RemoveLastTxInfo("beta", "fund");
    EXPECT_EQ(swap.transaction_data["beta"]["fund"],
        json::parse(R"({"tx": [{"hash": "h1"}], "tx_rm": [{"hash": "h2", "nonce": "1", "gas_price": "5"}]})"));
    swap.RemoveLastTxInfo("beta", "fund");
    // The emptied list stays in place as an array. Further removals, from it or from a path that
    // was not written yet, must change nothing and must not create that path.
    EXPECT_EQ(swap.transaction_data["beta"]["fund"]["tx"], json::array());
    EXPECT_EQ(swap.transaction_data["beta"]["fund"]["tx_rm"].size(), 2u);
    const json before = swap.transaction_data;
    swap.RemoveLastTxInfo("beta", "fund");
    swap.RemoveLastTxInfo("alpha", "deploy");
    EXPECT_EQ(swap.transaction_data, before);
    EXPECT_FALSE(swap.GetLastTxInfo("beta", "fund"));

    // A null "tx" has no last transaction.
    swap.transaction_data["alpha"]["fund"]["tx"] = nullptr;
    EXPECT_FALSE(swap.GetLastTxInfo("alpha", "fund"));
    EXPECT_TRUE(swap.GetTxInfos("alpha", "fund").empty());
}

TEST(SwapNotesTest, ScanAndPermissionNotes)
{
    Swap swap;
    EXPECT_EQ(swap.GetLastScanTime("alpha", "redeem"), 0);
    swap.SetLastScanTime("alpha", "redeem", 1700000000);
    EXPECT_EQ(swap.GetLastScanTime("alpha", "redeem"), 1700000000);
    EXPECT_EQ(swap.GetLastScanTime("alpha", "refund"), 0);
    EXPECT_EQ(swap.scan_data, json::parse(R"({"alpha": {"redeem": {"last_scan_time": 1700000000}}})"));
    // A time counts when it is stored as an integer. Text, a fraction, null and a boolean read as
    // 0, the same answer as for a chain that was not scanned.
    for (const char* stored : { R"("1700000000")", "1.5", "null", "true" }) {
        swap.scan_data["alpha"]["redeem"]["last_scan_time"] = json::parse(stored);
        EXPECT_EQ(swap.GetLastScanTime("alpha", "redeem"), 0) << stored;
    }

    EXPECT_FALSE(swap.GetAllowRedeemPermission("beta"));
    swap.SetAllowRedeemPermission("beta", true);
    EXPECT_TRUE(swap.GetAllowRedeemPermission("beta"));
    EXPECT_FALSE(swap.GetAllowRedeemPermission("alpha"));
    // The number 1 is not taken for true: permission needs a JSON boolean.
    swap.permissions_data["beta"]["allow_redeem"] = 1;
    EXPECT_FALSE(swap.GetAllowRedeemPermission("beta"));
}

TEST(SwapNotesTest, NotesOfAnotherShapeAreReadAsEmptyAndRefusedOnWrite)
{
    // The wrong type sits at different depths: two roots are a string and an array, and the third
    // is an object whose "beta" entry is text.
    Swap swap;
    swap.transaction_data = "text";
    swap.scan_data = json::array({ 1 });
    swap.permissions_data = { { "beta", "yes" } };
    EXPECT_FALSE(swap.GetLastTxInfo("alpha", "fund"));
    EXPECT_EQ(swap.GetLastScanTime("alpha", "redeem"), 0);
    EXPECT_FALSE(swap.GetAllowRedeemPermission("beta"));
    EXPECT_THROW(swap.AppendTxInfo("alpha", "fund", { { "hash", "h" } }), json::type_error);
    EXPECT_THROW(swap.SetLastScanTime("alpha", "redeem", 1), json::type_error);
    EXPECT_THROW(swap.SetAllowRedeemPermission("beta", true), json::type_error);
    swap.transaction_data = { { "alpha", { { "fund", { { "tx", { { "hash", "h" } } } } } } } }; // "tx" an object
    EXPECT_THROW(swap.AppendTxInfo("alpha", "fund", { { "hash", "h2" } }), json::type_error);
}

} // namespace swap_notes_test
