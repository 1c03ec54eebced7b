#include "electrum/ElectrumObserver.h"
#include "electrum/RequestBalanceMessage.h"
#include "electrum/RequestHistoryMessage.h"
#include "electrum/RequestUnspentMessage.h"
#include "electrum/ScriptHash.h"
#include "electrum/SubscribeScriptHashMessage.h"

#include "bitcoin/Script.h"
#include "network/Error.h"
#include "support/BitcoinRegtestStack.h"
#include "support/EventLoop.h"
#include "support/RegtestKey.h"

#include <gtest/gtest.h>

#include <QObject>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// A script paid many times, read through the wallet's observer from the test Electrum server while
// it limits histories as ElectrumX or electrs do: each refuses in its own words and form, and the
// wallet tells both refusals apart from other errors.
namespace history_limit_peer_test {

using kalvren::bitcoin::Output;
using kalvren::bitcoin::Script;
using kalvren::core::Error;
using kalvren::electrum::ElectrumObserver;
using kalvren::test::BitcoinRegtestStack;
using kalvren::test::HistoryLimitRule;
using kalvren::test::RegtestKey;

// The entries a script may have before the server refuses to list it.
constexpr int kLimit = 4;
constexpr std::uint64_t kPayment = 10000;
// What the miner's payments pay the node.
constexpr std::uint64_t kMinerFee = 10000;

struct RuleRow {
    HistoryLimitRule rule;
    // The refusal of the history and the status.
    const char* historyRefusal;
    // Whether mempool entries count towards the limit.
    bool countsMempool;
    // The refusal of an unspent list of more outputs than the limit, and its code.
    std::int32_t unspentCode;
    const char* unspentRefusal;
    // Whether "blockchain.scripthash.get_mempool" is answered.
    bool listsMempool;
    // Whether a subscription past the limit drops the connection, not the subscription alone.
    bool dropsConnection;
};

void PrintTo(const RuleRow& row, std::ostream* out) { *out << kalvren::test::RuleName(row.rule); }

const RuleRow kRules[] = {
    // ElectrumX's MAX_SEND is taken as kLimit * 99 bytes.
    { HistoryLimitRule::ElectrumX, "history too large", false, -32600, "response too large (over 396 bytes", true, false },
    { HistoryLimitRule::Electrs, "Too many history entries", true, 1, "Too many unspent outputs", false, true },
};

class HistoryLimitPeerTest : public ::testing::TestWithParam<RuleRow> {
public:
    static void SetUpTestSuite()
    {
        stack = std::make_unique<BitcoinRegtestStack>();
        stack->Miner().MineToMaturity();
        stack->ConnectElectrum();
    }
    static void TearDownTestSuite() { stack.reset(); }

protected:
    void SetUp() override { stack->Electrum().LimitHistory(GetParam().rule, kLimit); }
    void TearDown() override { stack->Electrum().SwitchFaultsOff(); }

    // A script no other test pays: each test and rule takes a key of its own.
    static Script FreshScript()
    {
        return Script::PayWitnessKeyHash(RegtestKey(++lastKeyFill).hash);
    }

    template <typename Request, typename... Args> static typename Request::ResultType Send(const Args&... args)
    {
        return kalvren::test::CallOnWorker(
            [&] { return stack->Observer().SendRequest<typename Request::ResultType, Request>(args...); });
    }

    // The error a request fails with; none when it is answered.
    template <typename Request> static std::optional<Error> Refusal(const std::string& scriptHash)
    {
        try {
            Send<Request>(scriptHash);
        } catch (const Error& error) {
            return error;
        }
        return std::nullopt;
    }

    // Pays `script` in `count` transactions of one output each, left in the mempool.
    static void PayInTurn(const Script& script, int count)
    {
        for (int payment = 0; payment < count; ++payment)
            stack->Miner().Pay({ Output(kPayment, script) });
    }

    void ExpectRefusedAsTooMany(const std::optional<Error>& error, std::int32_t code, const char* message)
    {
        ASSERT_TRUE(error) << "listed";
        EXPECT_EQ(error->code, code) << error->message;
        EXPECT_EQ(error->message, message);
        EXPECT_EQ(error->kind, Error::Kind::TooMany) << error->message;
    }

    static inline std::unique_ptr<BitcoinRegtestStack> stack;
    static inline std::uint8_t lastKeyFill = 0x70;
};

TEST_P(HistoryLimitPeerTest, AScriptPaidPastTheLimitIsRefusedAsTooManyAndBelowItIsListed)
{
    const RuleRow& row = GetParam();
    const Script script = FreshScript();
    const std::string scriptHash = kalvren::electrum::ScriptHashOf(script.GetBytes());

    PayInTurn(script, kLimit - 1);
    stack->Miner().Mine(1);
    EXPECT_EQ(Send<RequestHistoryMessage>(scriptHash).size(), static_cast<std::size_t>(kLimit - 1));

    // Past the limit with the mempool's entries, below it with the confirmed ones alone.
    PayInTurn(script, 2);
    if (row.countsMempool) {
        ExpectRefusedAsTooMany(Refusal<RequestHistoryMessage>(scriptHash), 1, row.historyRefusal);
        ExpectRefusedAsTooMany(Refusal<SubscribeScriptHashMessage>(scriptHash), 1, row.historyRefusal);
    } else {
        EXPECT_EQ(Send<RequestHistoryMessage>(scriptHash).size(), static_cast<std::size_t>(kLimit + 1));
        EXPECT_NE(Send<SubscribeScriptHashMessage>(scriptHash), "null");
    }

    stack->Miner().Mine(1);
    ExpectRefusedAsTooMany(Refusal<RequestHistoryMessage>(scriptHash), 1, row.historyRefusal);
    ExpectRefusedAsTooMany(Refusal<SubscribeScriptHashMessage>(scriptHash), 1, row.historyRefusal);

    // The mempool's entries of a script whose history is refused.
    const std::string pending = stack->Miner().Pay({ Output(kPayment, script) });
    if (row.listsMempool) {
        const auto mempool = Send<RequestMempoolMessage>(scriptHash);
        ASSERT_EQ(mempool.size(), 1u);
        EXPECT_EQ(mempool[0].tx_hash, pending);
        EXPECT_EQ(mempool[0].height, 0);
        EXPECT_EQ(mempool[0].fee, kMinerFee);
    } else {
        const auto error = Refusal<RequestMempoolMessage>(scriptHash);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message.rfind("unknown method blockchain.scripthash.get_mempool", 0), 0u) << error->message;
        EXPECT_EQ(error->kind, Error::Kind::Refused) << error->message;
    }
}

TEST_P(HistoryLimitPeerTest, TheUnspentListIsLimitedApartFromTheHistory)
{
    const RuleRow& row = GetParam();
    const Script few = FreshScript();
    const Script many = FreshScript();
    // One transaction each: a history of one entry.
    stack->Miner().Pay({ Output(kPayment, few) });
    stack->Miner().Pay(std::vector<Output>(kLimit + 1, Output(kPayment, many)));
    stack->Miner().Mine(1);

    const std::string fewHash = kalvren::electrum::ScriptHashOf(few.GetBytes());
    EXPECT_EQ(Send<RequestUnspentMessage>(fewHash).size(), 1u);

    const std::string manyHash = kalvren::electrum::ScriptHashOf(many.GetBytes());
    EXPECT_EQ(Send<RequestHistoryMessage>(manyHash).size(), 1u);
    EXPECT_NE(Send<SubscribeScriptHashMessage>(manyHash), "null");
    ExpectRefusedAsTooMany(Refusal<RequestUnspentMessage>(manyHash), row.unspentCode, row.unspentRefusal);
    // The balance is no list: every server gives it.
    EXPECT_EQ(Send<RequestBalanceMessage>(manyHash).confirmed, static_cast<std::int64_t>((kLimit + 1) * kPayment));
}

TEST_P(HistoryLimitPeerTest, ASubscriptionThatGrowsPastTheLimitIsDroppedOrItsConnectionIs)
{
    const RuleRow& row = GetParam();
    const Script script = FreshScript();
    const std::string scriptHash = kalvren::electrum::ScriptHashOf(script.GetBytes());
    PayInTurn(script, 1);
    stack->Miner().Mine(1);
    bool disconnected = false;
    bool nullStatus = false;
    QObject context;
    QObject::connect(&stack->Observer(), &ElectrumObserver::Disconnected, &context, [&] { disconnected = true; });
    QObject::connect(&stack->Observer(), &ElectrumObserver::NewNotification, &context, [&](const QByteArray& text) {
        const auto notification = nlohmann::json::parse(text.toStdString(), nullptr, false);
        nullStatus = nullStatus
            || (notification.value("method", "") == "blockchain.scripthash.subscribe"
                && notification.value(nlohmann::json::json_pointer("/params/0"), std::string()) == scriptHash
                && notification.value(nlohmann::json::json_pointer("/params/1"), nlohmann::json(0)).is_null());
    });
    EXPECT_NE(Send<SubscribeScriptHashMessage>(scriptHash), "null");

    PayInTurn(script, kLimit);
    stack->Miner().Mine(1);
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return row.dropsConnection ? disconnected : nullStatus; }, std::chrono::seconds(20)));
    EXPECT_FALSE(row.dropsConnection ? nullStatus : disconnected);
    // Connected again for the next test.
    ASSERT_TRUE(kalvren::test::SpinUntil(
        [] {
            return stack->Observer().GetConnectionState() == kalvren::core::api::INetworkService::ConnectionState::Connected;
        },
        BitcoinRegtestStack::kConnectWait));
}

INSTANTIATE_TEST_SUITE_P(Rules, HistoryLimitPeerTest, ::testing::ValuesIn(kRules),
    [](const auto& info) { return kalvren::test::RuleName(info.param.rule); });

} // namespace history_limit_peer_test
