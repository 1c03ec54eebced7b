#include "accounts/ElectrumReads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <tuple>

// Electrum answers as the test server gives them right after a block while its mempool view
// lags, read so that the account takes one output once and one balance with its own history.
namespace electrum_reads_test {

using kalvren::BalanceView;
using kalvren::ServerHistory;
using kalvren::electrum::btc_balance::BtcBalance;
using kalvren::electrum::btc_utxo::BtcUtxoElement;
using nlohmann::json;

const std::string kMined(64, 'a');
const std::string kPaid(64, 'b');
const std::string kSent(64, 'c');

using Unspent_ = std::vector<BtcUtxoElement>;
Unspent_ Unspent(const char* answer) { return json::parse(answer).get<std::vector<BtcUtxoElement>>(); }
ServerHistory History(const char* answer) { return json::parse(answer).get<ServerHistory>(); }
BtcBalance BalanceOf(const char* answer) { return json::parse(answer).get<BtcBalance>(); }

std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> Outputs(const std::vector<BtcUtxoElement>& list)
{
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> outputs;
    for (const auto& element : list)
        outputs.emplace_back(element.tx_hash.substr(0, 1), element.tx_pos, element.height);
    return outputs;
}

// Fault: a copy at height 0 kept next to the confirmed one makes a send spend one outpoint twice.
TEST(ElectrumReadsTest, AnOutputListedTwiceIsKeptOnceAsConfirmed)
{
    using Outputs_ = decltype(Outputs({}));
    const struct {
        const char* what;
        std::string answer;
        Outputs_ expected;
    } cases[] = {
        { "the block's copy first",
            R"([{"tx_hash":")" + kMined + R"(","tx_pos":1,"height":533,"value":269000000},)"
                R"({"tx_hash":")" + kPaid + R"(","tx_pos":0,"height":530,"value":100000000},)"
                R"({"tx_hash":")" + kMined + R"(","tx_pos":1,"height":0,"value":269000000}])",
            { { "a", 1, 533 }, { "b", 0, 530 } } },
        { "the mempool's copy first",
            R"([{"tx_hash":")" + kMined + R"(","tx_pos":1,"height":0,"value":269000000},)"
                R"({"tx_hash":")" + kPaid + R"(","tx_pos":0,"height":530,"value":100000000},)"
                R"({"tx_hash":")" + kMined + R"(","tx_pos":1,"height":533,"value":269000000}])",
            { { "a", 1, 533 }, { "b", 0, 530 } } },
        { "other outputs of one transaction, and unconfirmed ones",
            R"([{"tx_hash":")" + kMined + R"(","tx_pos":0,"height":533,"value":1000},)"
                R"({"tx_hash":")" + kMined + R"(","tx_pos":1,"height":533,"value":2000},)"
                R"({"tx_hash":")" + kSent + R"(","tx_pos":0,"height":-1,"value":3000},)"
                R"({"tx_hash":")" + kSent + R"(","tx_pos":0,"height":0,"value":3000}])",
            { { "a", 0, 533 }, { "a", 1, 533 }, { "c", 0, -1 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Outputs(kalvren::WithoutRepeatedOutputs(Unspent(c.answer.c_str()))), c.expected);
    }
}

// Fault: a mined transaction the history also lists at height 0 is shown twice in the wallet's
// history, and read again on every pass though stored as mined.
TEST(ElectrumReadsTest, ATransactionListedTwiceIsKeptOnceInItsBlock)
{
    const struct {
        const char* what;
        std::string answer;
        std::vector<std::pair<std::string, std::int64_t>> expected;
    } cases[] = {
        { "the block's entry first",
            R"([{"tx_hash":")" + kPaid + R"(","height":530},{"tx_hash":")" + kSent + R"(","height":533},)"
                R"({"tx_hash":")" + kSent + R"(","height":0}])",
            { { "b", 530 }, { "c", 533 } } },
        { "the mempool's entry first, beside a pending one",
            R"([{"tx_hash":")" + kSent + R"(","height":0},{"tx_hash":")" + kMined + R"(","height":-1},)"
                R"({"tx_hash":")" + kSent + R"(","height":533}])",
            { { "c", 533 }, { "a", -1 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::int64_t>> entries;
        for (const auto& entry : kalvren::WithoutRepeatedTransactions(History(c.answer.c_str())))
            entries.emplace_back(entry.tx_hash.substr(0, 1), entry.height);
        EXPECT_EQ(entries, c.expected);
    }
}

// Answers handed out one per read, in order; a read past the end fails the test.
template <typename Answer> struct Script {
    std::deque<Answer> answers;
    int reads = 0;
    Answer operator()()
    {
        ++reads;
        if (answers.empty()) {
            ADD_FAILURE() << "read once more than expected";
            return {};
        }
        Answer next = answers.front();
        answers.pop_front();
        return next;
    }
};

const std::string kBeforeSend = R"([{"tx_hash":")" + kPaid + R"(","height":530}])";
const std::string kAfterSend
    = R"([{"tx_hash":")" + kPaid + R"(","height":530},{"tx_hash":")" + kSent + R"(","height":0,"fee":1410}])";

// Fault: a mempool refresh between the history and the balance leaves a send both in the balance
// and among the broadcasts the history does not list yet: it is subtracted twice.
TEST(ElectrumReadsTest, AHistoryThatChangedAroundTheBalanceIsReadAgain)
{
    Script<ServerHistory> histories { { History(kBeforeSend.c_str()), History(kAfterSend.c_str()),
        History(kAfterSend.c_str()) } };
    Script<BtcBalance> balances { { BalanceOf(R"({"confirmed":100000000,"unconfirmed":-30001410})"),
        BalanceOf(R"({"confirmed":100000000,"unconfirmed":-30001410})") } };
    Script<Unspent_> unspent { { {}, {} } };
    const BalanceView view = kalvren::ReadBalanceView(std::ref(histories), std::ref(balances), std::ref(unspent));
    EXPECT_TRUE(view.consistent);
    EXPECT_EQ(kalvren::TxidsOf(view.history), (std::vector<std::string> { kPaid, kSent }));
    EXPECT_EQ(view.balance.unconfirmed, -30001410);
    EXPECT_EQ(balances.reads, 2);
    EXPECT_EQ(unspent.reads, 2);
    EXPECT_EQ(histories.reads, 3);

    // A history that agrees at once costs one balance.
    Script<ServerHistory> steady { { History(kAfterSend.c_str()), History(kAfterSend.c_str()) } };
    Script<BtcBalance> once { { BalanceOf(R"({"confirmed":100000000,"unconfirmed":-30001410})") } };
    Script<Unspent_> onceListed { { {} } };
    EXPECT_TRUE(kalvren::ReadBalanceView(std::ref(steady), std::ref(once), std::ref(onceListed)).consistent);
    EXPECT_EQ(once.reads, 1);
}

TEST(ElectrumReadsTest, AHistoryThatNeverSettlesEndsTheReadsWithTheLastViewNotConsistent)
{
    Script<ServerHistory> histories;
    Script<BtcBalance> balances;
    Script<Unspent_> unspent;
    for (int read = 0; read <= kalvren::kMaxBalanceViewReads; ++read) {
        // Each history lists one more transaction at height 0.
        std::string answer = "[";
        for (int entry = 0; entry <= read; ++entry)
            answer += (entry ? "," : "") + (R"({"tx_hash":")" + std::string(63, 'd') + char('0' + entry) + R"(","height":0})");
        histories.answers.push_back(History((answer + "]").c_str()));
        if (read < kalvren::kMaxBalanceViewReads) {
            balances.answers.push_back(BtcBalance { 1000, -read });
            unspent.answers.emplace_back();
        }
    }
    const BalanceView view = kalvren::ReadBalanceView(std::ref(histories), std::ref(balances), std::ref(unspent));
    EXPECT_FALSE(view.consistent);
    EXPECT_EQ(view.history.size(), std::size_t(kalvren::kMaxBalanceViewReads + 1));
    EXPECT_EQ(view.balance.unconfirmed, 1 - kalvren::kMaxBalanceViewReads);
    EXPECT_EQ(balances.reads, kalvren::kMaxBalanceViewReads);
}

// The answers of servers right after a block, before their mempool poll: the balance adds the
// old mempool change of what the block mined to the new confirmed balance, the history and
// unspent list name the mined send at its height, at 0, or not yet at all, or every answer is one
// block behind. Faults: the send subtracted a second time (the stale height-0 entry taken as
// explaining the change), a negative total shown, a funded wallet kept at a balance from before
// its funding, or a balance from before a send shown after it.
TEST(ElectrumReadsTest, ABalanceIsWhatTheUnspentListHoldsAndTheStaleRestIsLagOrKept)
{
    // The wallet held 1375000000 in kPaid; kSent paid 1344997910 back as change, at height 533
    // once mined. kMined is a payment to the wallet still in the mempool.
    const std::string paid = R"({"tx_hash":")" + kPaid + R"(","height":530})";
    const std::string sentMined = R"({"tx_hash":")" + kSent + R"(","height":533})";
    const std::string sentPending = R"({"tx_hash":")" + kSent + R"(","height":0})";
    const std::string changeMined = R"({"tx_hash":")" + kSent + R"(","tx_pos":1,"height":533,"value":1344997910})";
    const std::string changePending = R"({"tx_hash":")" + kSent + R"(","tx_pos":1,"height":0,"value":1344997910})";
    const std::string receipt = R"({"tx_hash":")" + kMined + R"(","tx_pos":0,"height":0,"value":5000})";
    const std::string receiptPending = R"({"tx_hash":")" + kMined + R"(","height":0})";
    const std::string stale = R"({"confirmed":1344997910,"unconfirmed":-30002090})";
    const std::string settled = R"({"confirmed":1344997910,"unconfirmed":0})";
    const std::string none;
    // A funding of 1375000000 that a block holds, answered one block behind.
    const std::string funding = R"({"tx_hash":")" + kPaid + R"(","height":0})";
    const std::string fundingOutput = R"({"tx_hash":")" + kPaid + R"(","tx_pos":0,"height":0,"value":1375000000})";
    const struct {
        const char* what;
        std::string history, unspent, balance;
        // The txid the node holds in a block, when it is asked.
        std::string nodeMined;
        std::int64_t confirmed, unconfirmed;
        bool lag, keepPrevious;
    } cases[] = {
        { "the send in the mempool", paid + "," + sentPending, changePending, R"({"confirmed":1375000000,"unconfirmed":-30002090})",
            none, 1375000000, -30002090, false, false },
        { "settled after the block", paid + "," + sentMined, changeMined, settled, none, 1344997910, 0, false, false },
        { "stale change, the send at two heights, its change listed twice", paid + "," + sentMined + "," + sentPending,
            changeMined + "," + changePending, stale, none, 1344997910, 0, true, false },
        { "stale change, the send at 0 only, its change listed in the block and at 0", paid + "," + sentPending,
            changePending + "," + changeMined, stale, none, 1344997910, 0, true, false },
        { "stale change, the send at 0 only and in a block at the node", paid + "," + sentPending, changePending, stale,
            kSent, 1344997910, 0, true, false },
        { "stale change with no unconfirmed entry", paid + "," + sentMined, changeMined, stale, none, 1344997910, 0, true,
            false },
        { "stale receipt after the block", paid + "," + sentMined, changeMined,
            R"({"confirmed":1344997910,"unconfirmed":30000000})", none, 1344997910, 0, true, false },
        { "stale change beside a true receipt", paid + "," + sentMined + "," + sentPending + "," + receiptPending,
            changeMined + "," + changePending + "," + receipt, R"({"confirmed":1344997910,"unconfirmed":-29997090})", none,
            1344997910, 5000, true, false },
        { "a true receipt after the block", paid + "," + sentMined + "," + receiptPending, changeMined + "," + receipt,
            R"({"confirmed":1344997910,"unconfirmed":5000})", none, 1344997910, 5000, false, false },
        { "the history still leaving out the mined send", paid, changeMined, settled, none, 1344997910, 0, false, false },
        { "one block behind, the funding at 0 and in a block at the node", funding, fundingOutput,
            R"({"confirmed":0,"unconfirmed":1375000000})", kPaid, 0, 1375000000, false, false },
        // A second send and block in the same lag: the first send's change is counted again.
        { "a negative total", paid + "," + sentPending + "," + receiptPending, receipt,
            R"({"confirmed":0,"unconfirmed":-1145006170})", none, 0, 5000, true, false },
        { "a negative confirmed balance", "[]", "", R"({"confirmed":-5,"unconfirmed":5})", none, -5, 5, true, true },
        { "a confirmed balance above the list, nothing unconfirmed", paid + "," + sentMined, "", settled, none, 1344997910,
            0, true, true },
        { "a confirmed balance above the list, the spend at 0 in a block at the node", paid + "," + sentPending, "",
            settled, kSent, 1344997910, 0, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BalanceView view { History(("[" + c.history + "]").c_str()), BalanceOf(c.balance.c_str()),
            Unspent(("[" + c.unspent + "]").c_str()), true };
        std::vector<std::string> asked;
        const auto reading = kalvren::ReadBalance(view, [&](const std::string& txid) {
            asked.push_back(txid);
            return txid == c.nodeMined;
        });
        EXPECT_EQ(reading.balance.confirmed, c.confirmed);
        EXPECT_EQ(reading.balance.unconfirmed, c.unconfirmed);
        EXPECT_EQ(reading.lag != nullptr, c.lag) << (reading.lag ? reading.lag : "");
        EXPECT_EQ(reading.keepPrevious, c.keepPrevious);
        if (!c.keepPrevious) {
            EXPECT_GE(reading.balance.confirmed + reading.balance.unconfirmed, 0);
        }
        // The node is asked only about what the server's answers leave unconfirmed, and only
        // while the confirmed balance is above what the list holds.
        if (c.unconfirmed >= 0 && !c.keepPrevious) {
            EXPECT_TRUE(asked.empty());
        }
        const bool sentPlaced = c.history.find(sentMined) != std::string::npos || c.unspent.find(changeMined) != std::string::npos;
        EXPECT_FALSE(sentPlaced && std::count(asked.begin(), asked.end(), kSent) > 0);
    }

    // A history that changed around the balance is never shown.
    const BalanceView changing { History(("[" + paid + "]").c_str()), BalanceOf(settled.c_str()),
        Unspent(("[" + changeMined + "]").c_str()), false };
    const auto reading = kalvren::ReadBalance(changing, [](const std::string&) { return false; });
    EXPECT_TRUE(reading.keepPrevious);
    EXPECT_NE(reading.lag, nullptr);
}

} // namespace electrum_reads_test
