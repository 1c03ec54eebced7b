#include "accounts/EthereumAccount.h"

#include "accounts/aleth/CommonData.h"
#include "currency/CurrencyCatalogue.h"
#include "database/SqlDatabase.h"
#include "keys/KeyGenerator.h"

#include "support/ChainScenes.h"
#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"
#include "support/HistoryAnnouncements.h"
#include "support/TemporaryDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// The Ether account's history on ganache through the test explorer, with a database of the
// test's own: what the account's own key received, sent and paid into a contract, announced,
// stored, and whole again after the program starts anew.
namespace ethereum_account_history_peer_test {

using kalvren::EthereumAccount;
using kalvren::core::AddressHistory;
using kalvren::core::AddressHistoryEntry;
using kalvren::core::database::SqlDatabase;
using kalvren::test::AwaitFuture;
using kalvren::test::CallOnWorker;
using kalvren::test::ChainScenes;
using kalvren::test::EthereumTestStack;
using kalvren::test::Ganache;
using kalvren::test::HistoryAnnouncements;
using kalvren::test::SpinUntil;
using kalvren::test::TemporaryDatabase;
using kalvren::test::TestExplorer;
using namespace std::chrono_literals;
namespace contracts = kalvren::test::contracts;

const uint256_t kEther("1000000000000000000");

std::string Row(const AddressHistoryEntry& entry)
{
    return entry.tx_hash.substr(0, 10) + (entry.direction ? " sent " : " received ") + entry.amount + " "
        + entry.currency_name + (entry.mined ? " mined" : " unmined");
}

std::vector<std::string> Rows(const AddressHistory& history)
{
    std::vector<std::string> rows;
    for (const auto& entry : history)
        rows.push_back(Row(entry));
    std::sort(rows.begin(), rows.end());
    return rows;
}

class EthereumAccountHistoryPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EthereumAccount::RegisterMetaTypes(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_database.Create());
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5a)));
        Start();
    }

    // A program start: observer and account made anew, database connections opened anew.
    void Start()
    {
        m_ethereum.MakeObserver(kalvren::ethereum::EthereumObserverTiming());
        m_account = std::make_unique<EthereumAccount>(
            *kalvren::core::GetCurrencyUnitFromCode("ETH"), true, m_ethereum.Observer(), m_ethereum.Pool());
        m_announced.Watch(*m_account);
        ASSERT_TRUE(m_ethereum.StartObserver());
    }

    void Stop()
    {
        m_account.reset();
        m_ethereum.ResetObserver();
        SqlDatabase::Remove();
    }

    // Waits for an account task while the main thread's loop carries its requests; a request
    // error comes out readable.
    template <typename T> static T Await(std::future<T> future)
    {
        try {
            return AwaitFuture(std::move(future));
        } catch (const kalvren::core::Error& error) {
            throw std::runtime_error("error " + std::to_string(error.code) + " " + error.message);
        }
    }

    // Broadcasts and waits until it is mined; its hash.
    std::string SendAndMine(const EthereumAccount::TransactionData& data)
    {
        const std::string hash = Await(m_account->SendTransaction(data.transaction));
        EXPECT_TRUE(SpinUntil([&] { return !m_node.GetTransactionReceipt(hash).is_null(); }, 10s));
        return hash;
    }

    std::vector<std::string> Stored() { return Rows(m_database.StoredHistory()); }
    std::vector<AddressHistory> Announced() { return m_announced.All(); }

    TemporaryDatabase m_database { "history-test.db" };
    EthereumTestStack m_ethereum;
    Ganache& m_node = m_ethereum.Node();
    TestExplorer& m_explorer = m_ethereum.Explorer();
    ChainScenes m_chain { m_node };
    HistoryAnnouncements m_announced;
    std::unique_ptr<EthereumAccount> m_account;
};

TEST_F(EthereumAccountHistoryPeerTest, ListsWhatItsKeyReceivedSentAndPaidIntoAContractAndKeepsItAcrossARestart)
{
    const std::string own = m_account->GetAddress();
    const std::string other = Ganache::AccountAddress(1);
    const std::string received = m_chain.Send(Ganache::AccountAddress(0), own, 5 * kEther);

    EthereumAccount::SendBuildParams send;
    send.destination = other;
    send.amount = "1.25";
    const auto built = Await(m_account->BuildTransactionForSend(send));
    ASSERT_FALSE(built.error) << built.error_message;
    const std::string sent = SendAndMine(built.transaction_data);

    // The contract pays what it holds, and what it is paid, back to its caller. The build asks
    // the node, so it runs on a worker.
    const std::string payout = m_chain.Deploy(Ganache::AccountAddress(0), contracts::kPayout, 2 * kEther);
    dev::eth::TransactionSkeleton call;
    call.to = dev::toAddress(payout);
    call.value = dev::u256("500000000000000000");
    call.gas = 100000;
    const std::string paidIn = SendAndMine(
        CallOnWorker([&] { return m_account->PrepareAndBuildTransaction(call, std::nullopt, std::nullopt); }));

    // Each of them is in a block: each is mined from its first confirmation on.
    const auto history = Await(m_account->UpdateHistory());
    const std::vector<std::string> expected = Rows({
        { received, "5", "ETH", false, {}, {}, 0, true, std::nullopt },
        { sent, "1.25", "ETH", true, {}, {}, 0, true, std::nullopt },
        { paidIn, "0.5", "ETH", true, {}, {}, 0, true, std::nullopt },
        { paidIn, "2.5", "ETH", false, {}, {}, 0, true, std::nullopt },
    });
    EXPECT_EQ(Rows(history), expected);
    ASSERT_EQ(Announced().size(), 1u);
    EXPECT_EQ(Rows(Announced()[0]), expected);
    EXPECT_EQ(Stored(), expected);
    for (const auto& entry : history) {
        ASSERT_TRUE(entry.from && entry.to);
        EXPECT_EQ(entry.direction ? entry.from->back() : entry.to->back(), own);
    }

    // After new blocks and a restart the stored history is whole and brought up to date, each
    // entry once.
    for (int i = 0; i < 10; ++i)
        m_node.Rpc("evm_mine");
    Stop();
    Start();
    EXPECT_EQ(Stored(), expected);
    EXPECT_EQ(Rows(Await(m_account->UpdateHistory())), expected);
    EXPECT_EQ(Stored(), expected);
}

TEST_F(EthereumAccountHistoryPeerTest, AnEmptyOrFailedUpdateAnnouncesNothingAndStoresNothing)
{
    EXPECT_TRUE(Await(m_account->UpdateHistory()).empty());
    EXPECT_TRUE(Announced().empty());

    m_chain.Send(Ganache::AccountAddress(0), m_account->GetAddress(), kEther);
    m_explorer.SetFault(TestExplorer::Fault::ErrorObject, "txlistinternal");
    auto failed = m_account->UpdateHistory();
    EXPECT_TRUE(SpinUntil([&] { return failed.wait_for(0s) == std::future_status::ready; }, 20s));
    EXPECT_THROW(failed.get(), kalvren::core::Error);
    EXPECT_TRUE(Announced().empty());
    EXPECT_TRUE(Stored().empty());

    m_ethereum.Observer()->Stop();
    auto disconnected = m_account->UpdateHistory();
    EXPECT_TRUE(SpinUntil([&] { return disconnected.wait_for(0s) == std::future_status::ready; }, 20s));
    try {
        disconnected.get();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "History update failed: EthereumAccount");
    }
}

} // namespace ethereum_account_history_peer_test
