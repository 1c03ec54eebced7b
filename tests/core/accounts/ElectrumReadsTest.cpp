#include "accounts/ElectrumReads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

std::vector<BtcUtxoElement> Unspent(const char* answer) { return json::parse(answer).get<std::vector<BtcUtxoElement>>(); }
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
    const BalanceView view = kalvren::ReadBalanceView(std::ref(histories), std::ref(balances));
    EXPECT_TRUE(view.consistent);
    EXPECT_EQ(kalvren::TxidsOf(view.history), (std::vector<std::string> { kPaid, kSent }));
    EXPECT_EQ(view.balance.unconfirmed, -30001410);
    EXPECT_EQ(balances.reads, 2);
    EXPECT_EQ(histories.reads, 3);

    // A history that agrees at once costs one balance.
    Script<ServerHistory> steady { { History(kAfterSend.c_str()), History(kAfterSend.c_str()) } };
    Script<BtcBalance> once { { BalanceOf(R"({"confirmed":100000000,"unconfirmed":-30001410})") } };
    EXPECT_TRUE(kalvren::ReadBalanceView(std::ref(steady), std::ref(once)).consistent);
    EXPECT_EQ(once.reads, 1);
}

TEST(ElectrumReadsTest, AHistoryThatNeverSettlesEndsTheReadsWithTheLastViewNotConsistent)
{
    Script<ServerHistory> histories;
    Script<BtcBalance> balances;
    for (int read = 0; read <= kalvren::kMaxBalanceViewReads; ++read) {
        // Each history lists one more transaction at height 0.
        std::string answer = "[";
        for (int entry = 0; entry <= read; ++entry)
            answer += (entry ? "," : "") + (R"({"tx_hash":")" + std::string(63, 'd') + char('0' + entry) + R"(","height":0})");
        histories.answers.push_back(History((answer + "]").c_str()));
        if (read < kalvren::kMaxBalanceViewReads)
            balances.answers.push_back(BtcBalance { 1000, -read });
    }
    const BalanceView view = kalvren::ReadBalanceView(std::ref(histories), std::ref(balances));
    EXPECT_FALSE(view.consistent);
    EXPECT_EQ(view.history.size(), std::size_t(kalvren::kMaxBalanceViewReads + 1));
    EXPECT_EQ(view.balance.unconfirmed, 1 - kalvren::kMaxBalanceViewReads);
    EXPECT_EQ(balances.reads, kalvren::kMaxBalanceViewReads);
}

// The answers of a server whose mempool figures lag a block: the send is mined and listed in its
// block, while the balance still adds its old mempool change to the new confirmed balance.
TEST(ElectrumReadsTest, AnUnconfirmedChangeWithoutUnconfirmedHistoryIsALaggingServer)
{
    const std::string mined = R"([{"tx_hash":")" + kPaid + R"(","height":530},{"tx_hash":")" + kSent + R"(","height":533}])";
    const std::string withParent = R"([{"tx_hash":")" + kSent + R"(","height":-1}])";
    const struct {
        const char* what;
        std::string history;
        const char* balance;
        bool explained;
    } cases[] = {
        { "stale change after the block", mined, R"({"confirmed":69998590,"unconfirmed":-30001410})", false },
        { "stale receipt after the block", mined, R"({"confirmed":130000000,"unconfirmed":30000000})", false },
        { "settled after the block", mined, R"({"confirmed":69998590,"unconfirmed":0})", true },
        { "the send in the mempool", kAfterSend, R"({"confirmed":100000000,"unconfirmed":-30001410})", true },
        { "a send with an unconfirmed parent", withParent, R"({"confirmed":0,"unconfirmed":-5000})", true },
        { "no history at all", "[]", R"({"confirmed":0,"unconfirmed":0})", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BalanceView view { History(c.history.c_str()), BalanceOf(c.balance), true };
        EXPECT_EQ(kalvren::UnconfirmedChangeExplained(view), c.explained);
    }
}

} // namespace electrum_reads_test
