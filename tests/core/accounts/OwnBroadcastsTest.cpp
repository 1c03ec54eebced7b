#include "accounts/OwnBroadcasts.h"

#include "bitcoin/Codecs.h"

#include <gtest/gtest.h>

#include <tuple>

// Own broadcasts against a server whose view is stale: what the account may spend and what
// its balance is between a broadcast and the server's next refresh.
namespace own_broadcasts_test {

using kalvren::BtcUtxoWithType;
using kalvren::OwnBroadcasts;
using kalvren::core::api::Balance;
using namespace kalvren::bitcoin;
using namespace std::chrono_literals;

const Script kOwn = Script::PayWitnessKeyHash(kalvren::crypto::Hash160 { 1 });
const Script kOther = Script::PayWitnessKeyHash(kalvren::crypto::Hash160 { 2 });
const OwnBroadcasts::Clock::time_point kStart {};

BtcUtxoWithType Listed(char hashDigit, std::int64_t value, std::int64_t height = 100)
{
    return { 0, value, std::string(64, hashDigit), height, TxoutType::WITNESS_V0_KEYHASH };
}

Input Spending(const std::string& txid, std::uint32_t index)
{
    return Input(OutPoint(*DecodeHash(txid), index), Script(), Input::kFinalSequence);
}

// A server's view with the given list and balance, read from `readFrom` on; every coin of the
// list placed in a block is proven there.
OwnBroadcasts::ServerView View(const std::vector<BtcUtxoWithType>& list, std::int64_t confirmed, std::int64_t unconfirmed,
    OwnBroadcasts::Mark readFrom, std::vector<std::string> history = {})
{
    OwnBroadcasts::ServerView view { { confirmed, unconfirmed }, {}, std::move(history), readFrom, {} };
    for (const auto& utxo : list) {
        view.unspent.push_back({ utxo.tx_pos, utxo.value, utxo.tx_hash, utxo.height });
        if (utxo.height > 0)
            view.proven.insert({ utxo.tx_hash, utxo.height });
    }
    return view;
}

std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>> Outputs(const std::vector<BtcUtxoWithType>& list)
{
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>> outputs;
    for (const auto& utxo : list) {
        EXPECT_EQ(utxo.type, TxoutType::WITNESS_V0_KEYHASH);
        outputs.emplace_back(utxo.tx_hash, utxo.tx_pos, utxo.value, utxo.height);
    }
    return outputs;
}

class OwnBroadcastsTest : public ::testing::Test {
protected:
    void SetUp() override { tracker.NoteListed(stale); }

    // Pays 20000 away from coins 'a' and 'b', with 3000 change; then 10000 away from that change
    // and coin 'c', with 2500 change.
    void BroadcastTwo()
    {
        tracker.Add(first, kOwn, kStart);
        // The server's list is still the one from before the first broadcast.
        tracker.NoteListed(stale);
        tracker.Add(second, kOwn, kStart + 1s);
    }

    const std::vector<BtcUtxoWithType> stale { Listed('a', 5000), Listed('b', 20000), Listed('c', 300000), Listed('d', 700000) };
    const Transaction first { 2, { Spending(std::string(64, 'a'), 0), Spending(std::string(64, 'b'), 0) },
        { Output(3000, kOwn), Output(20000, kOther) }, 0 };
    const std::string firstId = EncodeHash(first.Hash());
    const Transaction second { 2, { Spending(firstId, 0), Spending(std::string(64, 'c'), 0) },
        { Output(10000, kOther), Output(292500, kOwn) }, 0 };
    const std::string secondId = EncodeHash(second.Hash());
    OwnBroadcasts tracker;
};

TEST_F(OwnBroadcastsTest, SpentOutputsAreNeverOfferedAgainAndOwnOutputsCountAsUnconfirmed)
{
    tracker.Add(first, kOwn, kStart);
    EXPECT_EQ(Outputs(tracker.Unspent(stale, tracker.Now())),
        (decltype(Outputs({})) { { firstId, 0, 3000, 0 }, { std::string(64, 'c'), 0, 300000, 100 },
            { std::string(64, 'd'), 0, 700000, 100 } }));
    // The coins it spent leave the confirmed part; its change is unconfirmed.
    EXPECT_EQ(tracker.Take(View(stale, 1025000, 0, tracker.Now())), (Balance { 1000000, 3000 }));

    // The second spends the first's change, which the server has not listed yet.
    tracker.NoteListed(stale);
    tracker.Add(second, kOwn, kStart + 1s);
    EXPECT_EQ(Outputs(tracker.Unspent(stale, tracker.Now())),
        (decltype(Outputs({})) { { secondId, 1, 292500, 0 }, { std::string(64, 'd'), 0, 700000, 100 } }));
    EXPECT_EQ(tracker.Take(View(stale, 1025000, 0, tracker.Now())), (Balance { 700000, 292500 }));
}

TEST_F(OwnBroadcastsTest, ABroadcastIsReleasedOnceTheServerListsItOrAfterTheBound)
{
    BroadcastTwo();
    // The server has refreshed and shows the first: its list has the change and lacks the
    // spent coins, its balance has the first's effect.
    const std::vector<BtcUtxoWithType> refreshed { { 0, 3000, firstId, 0, TxoutType::WITNESS_V0_KEYHASH }, Listed('c', 300000),
        Listed('d', 700000) };
    const OwnBroadcasts::Mark readFrom = tracker.Now();
    tracker.Release({ std::string(64, 'e'), firstId }, kStart + 2s);
    EXPECT_FALSE(tracker.Empty());
    EXPECT_EQ(tracker.Txids(), std::vector<std::string> { secondId });
    EXPECT_EQ(Outputs(tracker.Unspent(refreshed, tracker.Now())),
        (decltype(Outputs({})) { { secondId, 1, 292500, 0 }, { std::string(64, 'd'), 0, 700000, 100 } }));
    EXPECT_EQ(tracker.Take(View(refreshed, 1025000, -22000, readFrom)), (Balance { 700000, 292500 }));

    // A server that never shows the second: released after the bound, not before.
    tracker.Release({}, kStart + 1s + OwnBroadcasts::kUnseenBound - 1ms);
    EXPECT_FALSE(tracker.Empty());
    tracker.Release({}, kStart + 1s + OwnBroadcasts::kUnseenBound);
    EXPECT_TRUE(tracker.Empty());
    EXPECT_EQ(Outputs(tracker.Unspent(refreshed, tracker.Now())), Outputs(refreshed));
    EXPECT_EQ(tracker.Take(View(refreshed, 1025000, -22000, tracker.Now())), (Balance { 1000000, 3000 }));
}

TEST_F(OwnBroadcastsTest, AListThatAlreadyHoldsAnOwnOutputGetsNoSecondCopy)
{
    BroadcastTwo();
    // Refreshed between the history and the list: both broadcasts are in the list already.
    const std::vector<BtcUtxoWithType> refreshed { { 1, 292500, secondId, 0, TxoutType::WITNESS_V0_KEYHASH }, Listed('d', 700000) };
    EXPECT_EQ(Outputs(tracker.Unspent(refreshed, tracker.Now())), Outputs(refreshed));
}

TEST_F(OwnBroadcastsTest, ATransactionThatNeitherSpendsNorPaysTheAccountIsNotTracked)
{
    const Transaction foreign { 2, { Spending(std::string(64, 'f'), 3) }, { Output(1000, kOther) }, 0 };
    tracker.Add(foreign, kOwn, kStart);
    EXPECT_TRUE(tracker.Empty());
    EXPECT_EQ(tracker.Take(View(stale, 1025000, 0, tracker.Now())), (Balance { 1025000, 0 }));
}

// A server counts a broadcast in its balance and unspent list before its history lists it, or
// lists it in a block while its history still has it at 0. Fault: the broadcast taken a second
// time, or its change counted twice.
TEST_F(OwnBroadcastsTest, ABroadcastIsTakenOnceWhicheverAnswerShowsIt)
{
    tracker.Add(first, kOwn, kStart);
    const BtcUtxoWithType changeInBlock { 0, 3000, firstId, 533, TxoutType::WITNESS_V0_KEYHASH };
    const BtcUtxoWithType changePending { 0, 3000, firstId, 0, TxoutType::WITNESS_V0_KEYHASH };
    const struct {
        const char* what;
        std::vector<BtcUtxoWithType> list;
        std::int64_t confirmed, unconfirmed;
        std::vector<std::string> history;
        Balance expected;
    } cases[] = {
        { "not shown yet", stale, 1025000, 0, {}, { 1000000, 3000 } },
        { "in the mempool", { changePending, Listed('c', 300000), Listed('d', 700000) }, 1025000, -22000, { firstId },
            { 1000000, 3000 } },
        { "in the mempool, not yet in the history", { changePending, Listed('c', 300000), Listed('d', 700000) }, 1025000,
            -22000, {}, { 1000000, 3000 } },
        { "mined, the history still leaving it out", { changeInBlock, Listed('c', 300000), Listed('d', 700000) }, 1003000,
            0, {}, { 1003000, 0 } },
        { "mined, its change listed at its height and at 0", { changeInBlock, changePending, Listed('c', 300000),
            Listed('d', 700000) }, 1003000, 0, { firstId }, { 1003000, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tracker.Take(View(c.list, c.confirmed, c.unconfirmed, tracker.Now(), c.history)), c.expected);
    }
}

// While the server's answers do not agree, the account shows the last view they agreed on. Fault:
// that view read before a send is shown without it (too high), or with it twice.
TEST_F(OwnBroadcastsTest, TheLastViewTakenComesWithEverySendSinceAppliedOnce)
{
    EXPECT_FALSE(tracker.LastTaken().has_value());
    EXPECT_EQ(tracker.Take(View(stale, 1025000, 0, tracker.Now())), (Balance { 1025000, 0 }));
    BroadcastTwo();
    EXPECT_EQ(tracker.LastTaken(), (Balance { 700000, 292500 }));

    // A view the account could not take names both: they stay applied to the kept one.
    const OwnBroadcasts::Mark readFrom = tracker.Now();
    const auto named = View({ { 1, 292500, secondId, 534, TxoutType::WITNESS_V0_KEYHASH }, Listed('d', 700000) }, 992500,
        -29997090, readFrom, { firstId, secondId });
    EXPECT_EQ(tracker.NamedBy(named), (std::vector<std::string> { firstId, secondId }));
    tracker.Release(tracker.NamedBy(named), kStart + 2s);
    EXPECT_TRUE(tracker.Empty());
    EXPECT_EQ(tracker.LastTaken(), (Balance { 700000, 292500 }));

    // Once a view read after the release is taken, it is the one kept, and it shows both.
    const auto settled = View({ { 1, 292500, secondId, 534, TxoutType::WITNESS_V0_KEYHASH }, Listed('d', 700000) }, 992500,
        0, tracker.Now(), { firstId, secondId });
    EXPECT_EQ(tracker.Take(settled), (Balance { 992500, 0 }));
    EXPECT_EQ(tracker.LastTaken(), (Balance { 992500, 0 }));
    // A view read before the release, taken late, gives way to the kept one.
    EXPECT_EQ(tracker.Take(View(stale, 1025000, 0, readFrom)), (Balance { 992500, 0 }));
    EXPECT_EQ(tracker.LastTaken(), (Balance { 992500, 0 }));
}

TEST_F(OwnBroadcastsTest, ABroadcastTheNodeNoLongerKnowsCountsNowhere)
{
    EXPECT_EQ(tracker.Take(View(stale, 1025000, 0, tracker.Now())), (Balance { 1025000, 0 }));
    BroadcastTwo();
    tracker.Forget({ secondId });
    EXPECT_EQ(tracker.Txids(), std::vector<std::string> { firstId });
    EXPECT_EQ(tracker.LastTaken(), (Balance { 1000000, 3000 }));
}

// Whatever the server counts, the confirmed part is what proofs show the account still holds and
// the unconfirmed part the total's rest. Fault: a stale view's confirmed figure shown above the
// proven coins, with a negative change to make up the total.
TEST_F(OwnBroadcastsTest, TheConfirmedPartIsNoMoreThanProofsShowAndTheChangeNeverNegative)
{
    const BtcUtxoWithType pending { 0, 50000, std::string(64, 'f'), 0, TxoutType::WITNESS_V0_KEYHASH };
    const struct {
        const char* what;
        std::vector<BtcUtxoWithType> list;
        std::int64_t confirmed, unconfirmed;
        bool proven;
        Balance expected;
    } cases[] = {
        { "honest, with a receipt pending", { Listed('d', 700000), pending }, 700000, 50000, true, { 700000, 50000 } },
        { "a spend mined, the server still counting its coin confirmed and its spend as change",
            { Listed('d', 20000000, 101) }, 350000000, -330000000, true, { 20000000, 0 } },
        { "a confirmed figure above the list", { Listed('d', 700000) }, 1025000, 0, true, { 700000, 325000 } },
        { "placed in a block no proof showed", { Listed('d', 700000), pending }, 700000, 50000, false, { 0, 750000 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnBroadcasts fresh;
        auto view = View(c.list, c.confirmed, c.unconfirmed, fresh.Now());
        if (!c.proven)
            view.proven.clear();
        EXPECT_EQ(OwnBroadcasts::ProvenPart(view), (Balance { c.expected.confirmed, 0 }));
        EXPECT_EQ(fresh.Take(std::move(view)), c.expected);
    }
}

// A receipt at 0, and a send that spends it with change back: what a server that never took the
// send into its mempool view lists once a block mined both, and what the account makes of it.
// Fault: the receipt's coin, which the send spent, offered and counted again because the list
// names the send by its change.
class SpentCoinTest : public ::testing::Test {
protected:
    SpentCoinTest()
    {
        tracker.NoteListed({ receipt, Listed('d', 700000) });
        tracker.Take(View({ receipt, Listed('d', 700000) }, 700000, 50000, tracker.Now(), { receiptId }));
        tracker.Add(send, kOwn, kStart);
    }

    using Coins = decltype(Outputs({}));
    const std::string receiptId = std::string(64, 'e');
    const BtcUtxoWithType receipt = Listed('e', 50000, 0);
    const Transaction send { 2, { Spending(receiptId, 0) }, { Output(38000, kOwn), Output(10000, kOther) }, 0 };
    const std::string sendId = EncodeHash(send.Hash());
    const BtcUtxoWithType changeInBlock { 0, 38000, sendId, 534, TxoutType::WITNESS_V0_KEYHASH };
    OwnBroadcasts tracker;
};

TEST_F(SpentCoinTest, ACoinASendSpentIsNeverOfferedAgainWhileTheNodeKnowsTheSend)
{
    // Before the block, the server has not taken the send in: a list as it should be for now.
    const std::vector<BtcUtxoWithType> beforeTheBlock { receipt, Listed('d', 700000) };
    EXPECT_TRUE(tracker.RelistedBy(View(beforeTheBlock, 0, 0, 0).unspent, { receiptId }).empty());
    EXPECT_EQ(Outputs(tracker.Unspent(beforeTheBlock, tracker.Now())),
        (Coins { { sendId, 0, 38000, 0 }, { std::string(64, 'd'), 0, 700000, 100 } }));

    // After it: the change at its height beside the spent receipt at 0, the history without the
    // send. The list names the send, so it is no list of now, released or not.
    const std::vector<BtcUtxoWithType> stale { changeInBlock, receipt, Listed('d', 700000) };
    const auto view = View(stale, 738000, 50000, tracker.Now(), { receiptId });
    EXPECT_EQ(tracker.RelistedBy(view.unspent, view.history), std::vector<std::string> { sendId });
    tracker.Release(tracker.NamedBy(view), kStart + 1s);
    EXPECT_TRUE(tracker.Empty());
    EXPECT_EQ(tracker.RelistedBy(view.unspent, {}), std::vector<std::string> { sendId });
    EXPECT_EQ(Outputs(tracker.Unspent(stale, tracker.Now())), (Coins { { sendId, 0, 38000, 534 }, { std::string(64, 'd'), 0, 700000, 100 } }));
    // The balance kept from before the block, with the send applied once.
    EXPECT_EQ(tracker.LastTaken(), (Balance { 700000, 38000 }));

    // The node dropped the send (its receipt was replaced): the coin is the server's to list.
    tracker.Forget({ sendId });
    EXPECT_TRUE(tracker.RelistedBy(view.unspent, view.history).empty());
    EXPECT_EQ(Outputs(tracker.Unspent(beforeTheBlock, tracker.Now())),
        (Coins { { receiptId, 0, 50000, 0 }, { std::string(64, 'd'), 0, 700000, 100 } }));
}

TEST_F(SpentCoinTest, TheKeptListComesWithTheSendsReleasedSinceItWasRead)
{
    const auto kept = tracker.Kept();
    ASSERT_TRUE(kept.has_value());
    tracker.Release({ sendId }, kStart + 1s);
    std::vector<BtcUtxoWithType> keptList;
    for (const auto& coin : kept->unspent)
        keptList.push_back({ coin.tx_pos, coin.value, coin.tx_hash, coin.height, TxoutType::WITNESS_V0_KEYHASH });
    // Read before the release, the kept list lacks the change; a list read after it shows it.
    EXPECT_EQ(Outputs(tracker.Unspent(keptList, kept->readFrom)),
        (Coins { { sendId, 0, 38000, 0 }, { std::string(64, 'd'), 0, 700000, 100 } }));
    EXPECT_EQ(Outputs(tracker.Unspent({ Listed('d', 700000) }, tracker.Now())), (Coins { { std::string(64, 'd'), 0, 700000, 100 } }));
}

TEST_F(SpentCoinTest, CoinsOfTheKeptViewMissingWithNoKnownSpendAreTold)
{
    const struct {
        const char* what;
        std::vector<BtcUtxoWithType> list;
        std::vector<std::string> missing;
    } cases[] = {
        { "the previous block's state with no mempool", { Listed('d', 700000) }, {} },
        { "a confirmed coin gone", { receipt }, { std::string(64, 'd') } },
        { "both gone", {}, { std::string(64, 'd') } },
        { "all there", { receipt, Listed('d', 700000) }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> missing;
        for (const auto& coin : tracker.MissingFromKept(View(c.list, 0, 0, 0).unspent))
            missing.push_back(coin.tx_hash);
        // The receipt is never missing: the send spent it.
        EXPECT_EQ(missing, c.missing);
    }
    EXPECT_TRUE(OwnBroadcasts().MissingFromKept({}).empty()) << "no view kept";
}

} // namespace own_broadcasts_test
