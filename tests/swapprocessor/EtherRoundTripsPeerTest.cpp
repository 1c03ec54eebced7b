#include "swapprocessor/EthTxTracking.h"

#include "accounts/EthereumAccount.h"
#include "accounts/aleth/CommonData.h"
#include "common/Abandonment.h"
#include "common/ThreadPool.h"
#include "currency/CurrencyCatalogue.h"
#include "keys/KeyGenerator.h"
#include "network/Error.h"
#include "swaps/Swap.h"
#include "wallet/AccountFundsReader.h"

#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"
#include "support/NodeRelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

// Over a slow link every round trip to the node costs seconds, so the lookups of a swap's steps
// and of the check before one that do not hang on each other's answers go out together. ganache
// sits behind a relay that holds every answer back: the requests a lookup has under way at once
// are those the relay holds, and a lookup that asked one after another would show only its first.
namespace ether_round_trips_peer_test {

using kalvren::EthereumAccount;
using kalvren::swapprocessor::EthTxTracking;

// The observer's own pings come whenever their time is due; they are no lookup's.
const char* const kPing = "web3_clientVersion";

class EtherRoundTripsPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EthereumAccount::RegisterMetaTypes();
        s_stack = std::make_unique<kalvren::test::EthereumTestStack>();
        s_relay = std::make_unique<kalvren::test::NodeRelay>(s_stack->Node().Url());
        s_stack->MakeObserver(kalvren::test::EthereumTestStack::NodeTiming(), s_relay->Url());
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5a)));
        s_account = std::make_unique<EthereumAccount>(
            *kalvren::core::GetCurrencyUnitFromCode("ETH"), true, s_stack->Observer(), s_stack->Pool());
        ASSERT_TRUE(s_stack->StartObserver());
        s_stack->Node().Rpc("evm_setAccountBalance", { s_account->GetAddress(), "0x8ac7230489e80000" });
        // One transfer of the account, mined, then one more block over it.
        s_transfer = s_stack->Node().SendRawTransaction(Raw(kalvren::test::CallOnWorker([] {
            dev::eth::TransactionSkeleton skeleton;
            skeleton.to = dev::toAddress(kalvren::test::Ganache::AccountAddress(1));
            skeleton.value = 1;
            return s_account->PrepareAndBuildTransaction(skeleton, std::nullopt, std::nullopt);
        })));
        s_stack->Node().Rpc("evm_mine");
    }

    static void TearDownTestSuite()
    {
        s_stack->AwaitIdle();
        s_account.reset();
        s_stack.reset();
        s_relay.reset();
    }

    static std::string Raw(const EthereumAccount::TransactionData& data)
    {
        const dev::bytes encoded = data.transaction.encode(dev::eth::SignatureAppended);
        return dev::toHex(encoded.begin(), encoded.end(), "0x");
    }

    // The methods of the requests the relay holds, pings left out, sorted.
    static std::vector<std::string> Held()
    {
        std::vector<std::string> methods = s_relay->HeldMethods();
        methods.erase(std::remove(methods.begin(), methods.end(), kPing), methods.end());
        std::sort(methods.begin(), methods.end());
        return methods;
    }

    static inline std::unique_ptr<kalvren::test::EthereumTestStack> s_stack;
    static inline std::unique_ptr<kalvren::test::NodeRelay> s_relay;
    static inline std::unique_ptr<EthereumAccount> s_account;
    static inline std::string s_transfer;
};

// Each lookup: every request of a round is under way at once while no answer has come, the next
// round goes out once those answers came, and what the lookup makes of the answers is right.
TEST_F(EtherRoundTripsPeerTest, ALookupAsksEverythingItNeedsAtOnce)
{
    using Round = std::vector<std::string>;
    const struct {
        const char* name;
        std::vector<Round> rounds;
        // Runs the lookup on a worker; fails the test when its outcome is wrong.
        std::function<void()> lookup;
    } rows[] = {
        { "the confirmations of a transaction", { { "eth_blockNumber", "eth_getTransactionByHash" } },
            [] { EXPECT_EQ(EthTxTracking(*s_account).CountConfirmations(s_transfer), 2); } },
        { "the outcome of a mined transaction", { { "eth_getTransactionByHash", "eth_getTransactionReceipt" } },
            [] { EXPECT_EQ(EthTxTracking(*s_account).Succeeded(s_transfer), true); } },
        { "the nonce and gas price of a new transaction",
            { { "eth_gasPrice", "eth_getTransactionCount", "eth_getTransactionCount" } },
            [] {
                dev::eth::TransactionSkeleton skeleton;
                skeleton.to = dev::toAddress(kalvren::test::Ganache::AccountAddress(1));
                skeleton.value = 1;
                const dev::eth::TransactionSkeleton prepared
                    = s_account->PrepareTransaction(skeleton, std::nullopt, std::nullopt);
                EXPECT_GE(uint256_t(prepared.nonce), 1);
                EXPECT_GT(uint256_t(prepared.gasPrice), 0);
            } },
        { "an account's funds for a swap-ability check", { { "eth_gasPrice", "eth_getBalance" } },
            [] {
                kalvren::orderservice::order::Order order;
                order.alpha_asset.name = "BTC";
                order.beta_asset.name = "ETH";
                const auto funds = kalvren::wallet::AccountFundsReader({ s_account.get() })(
                    kalvren::wallet::Role::Maker, order, s_account->GetCurrencyUnit());
                ASSERT_TRUE(funds);
                EXPECT_GT(funds->balance.unconfirmed, 0);
                EXPECT_GT(funds->fees.GetEstimateFee(), 0);
            } },
        // Whether the node knows it, then its count and its outcome together.
        { "one look at a step's own transaction",
            { { "eth_getTransactionByHash" },
                { "eth_blockNumber", "eth_getTransactionByHash", "eth_getTransactionByHash",
                    "eth_getTransactionReceipt" } },
            [] {
                kalvren::peertopeer::Swap swap;
                std::string hash = s_transfer;
                std::int32_t confirmations = 0;
                const auto progress = EthTxTracking(*s_account).FollowStepTransaction("alpha", "fund", swap, hash,
                    confirmations, 0, nullptr, [](const std::string&) {});
                EXPECT_EQ(progress.progress, EthTxTracking::Progress::Mined);
                EXPECT_EQ(progress.count, 2);
            } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        s_relay->HoldAllAnswers(true);
        auto done = std::async(std::launch::async, row.lookup);
        for (const Round& round : row.rounds) {
            const bool together
                = kalvren::test::SpinUntil([&] { return Held().size() >= round.size(); }, std::chrono::seconds(30));
            EXPECT_TRUE(together);
            EXPECT_EQ(Held(), round);
            s_relay->ReleaseHeldAnswers();
        }
        s_relay->HoldAllAnswers(false);
        kalvren::test::AwaitWorkOrAbort(done, std::chrono::seconds(60), row.name);
        done.get();
    }
}

// A swap paused while its step's first requests (the nonces and gas price of its transaction,
// asked together) wait for their answers: the step gives up at once, with no answer come, and
// sends nothing more.
TEST_F(EtherRoundTripsPeerTest, APauseWhileAStepsFirstRequestsAreUnderWayWaitsForNoAnswer)
{
    const auto mark = std::make_shared<kalvren::common::Abandonment>();
    s_relay->HoldAllAnswers(true);
    // The step, on a thread of the processor's kind: under the mark of the swaps' work.
    auto step = std::async(std::launch::async, [mark]() -> std::string {
        const kalvren::common::Abandonment::Scope scope(mark);
        dev::eth::TransactionSkeleton skeleton;
        skeleton.to = dev::toAddress(kalvren::test::Ganache::AccountAddress(1));
        skeleton.value = 1;
        try {
            // Handed to the account's pool, as the step's builds are.
            s_stack->Pool()
                .submit([&] { return s_account->PrepareTransaction(skeleton, std::nullopt, std::nullopt); })
                .get();
            return "prepared";
        } catch (const kalvren::core::Error& error) {
            return error.message;
        }
    });
    const std::vector<std::string> firstRequests { "eth_gasPrice", "eth_getTransactionCount",
        "eth_getTransactionCount" };
    EXPECT_TRUE(
        kalvren::test::SpinUntil([&] { return Held().size() >= firstRequests.size(); }, std::chrono::seconds(30)));
    EXPECT_EQ(Held(), firstRequests);

    mark->Abandon();
    EXPECT_TRUE(kalvren::test::SpinUntil(
        [&] { return step.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(10)))
        << "the step waited for the answers";
    EXPECT_EQ(Held(), firstRequests) << "nothing more was sent";
    s_relay->HoldAllAnswers(false);
    kalvren::test::AwaitWorkOrAbort(step, std::chrono::seconds(60), "the step");
    EXPECT_EQ(step.get(), "abandoned");
}

} // namespace ether_round_trips_peer_test
