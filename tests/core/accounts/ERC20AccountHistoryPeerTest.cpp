#include "accounts/ERC20Account.h"

#include "currency/CurrencyCatalogue.h"
#include "database/KalvrenDatabase.h"
#include "database/SqlDatabase.h"
#include "ethereum/EthereumObserver.h"
#include "keys/KeyGenerator.h"
#include "wallet/ThreadPool.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/Ganache.h"
#include "support/GanacheSigner.h"
#include "support/TestExplorer.h"
#include "support/TestToken.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The token account's history on ganache through the test explorer, with a database of the
// test's own: the token's transfers to and from the own address in whole tokens, stored and
// announced; another token's or Ether's movements are not the token's history.
namespace {

using kalvren::ERC20Account;
using kalvren::core::AddressHistory;
using kalvren::core::database::KalvrenDatabase;
using kalvren::core::database::SqlDatabase;
using kalvren::ethereum::EthereumObserver;
using kalvren::ethereum::EthereumObserverTiming;
using kalvren::test::CallOnWorker;
using kalvren::test::FixedConfigurator;
using kalvren::test::Ganache;
using kalvren::test::GanacheSigner;
using kalvren::test::SpinUntil;
using kalvren::test::TestExplorer;
using kalvren::test::TestToken;
using namespace std::chrono_literals;

std::vector<std::string> Rows(const AddressHistory& history)
{
    std::vector<std::string> rows;
    for (const auto& entry : history)
        rows.push_back(entry.tx_hash.substr(0, 10) + (entry.direction ? " sent " : " received ") + entry.amount + " "
            + entry.currency_name);
    std::sort(rows.begin(), rows.end());
    return rows;
}

class ERC20AccountHistoryPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ERC20Account::RegisterMetaTypes(); }

    ERC20AccountHistoryPeerTest()
        : m_pool(4)
        , m_token(m_node)
        , m_explorer(m_node.Url())
        , m_configurator(FixedConfigurator::WithEthereum(m_node.Url(), m_explorer.Url(), "KEY"))
    {
        m_network.setProxy(QNetworkProxy::NoProxy);
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        kalvren::core::database::SqlDatabaseConfig config;
        config.database_name = "token-history-test.db";
        config.SetDatabasePath(m_directory.path());
        ASSERT_TRUE(KalvrenDatabase::CreateDatabase(config));
        ASSERT_TRUE(KalvrenDatabase::CreateOrUpdateTables());
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5b)));

        EthereumObserverTiming timing;
        timing.pingIntervalMs = 200;
        m_observer = std::make_unique<EthereumObserver>(&m_network, &m_configurator, nullptr, timing);
        m_account = std::make_unique<ERC20Account>(
            *kalvren::core::GetCurrencyUnitFromCode("USDT"), true, m_observer.get(), m_token.Address(), m_pool);
        QObject::connect(
            m_account.get(), &ERC20Account::HistoryUpdated, m_account.get(),
            [this](const AddressHistory& history) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_announced.push_back(history);
            },
            Qt::DirectConnection);
        m_observer->Start();
        ASSERT_TRUE(SpinUntil(
            [&] {
                return m_observer->GetConnectionState()
                    == kalvren::core::api::INetworkService::ConnectionState::Connected;
            },
            20s));
        ASSERT_TRUE(SpinUntil([&] { return m_pool.get_tasks_total() == 0; }, 20s));
    }

    void TearDown() override
    {
        m_account.reset();
        m_observer.reset();
        SqlDatabase::Remove();
        SqlDatabase::SetDatabaseConfig({});
    }

    template <typename T> static T Await(std::future<T> future)
    {
        EXPECT_TRUE(SpinUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 60s));
        return future.get();
    }

    std::vector<std::string> Stored()
    {
        std::optional<AddressHistory> stored;
        EXPECT_TRUE(CallOnWorker([&] { return KalvrenDatabase().GetAllTransactionHistory(stored); }));
        return Rows(stored.value_or(AddressHistory {}));
    }

    std::vector<AddressHistory> Announced()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_announced;
    }

    QTemporaryDir m_directory;
    thread_pool m_pool;
    Ganache m_node;
    TestToken m_token;
    TestExplorer m_explorer;
    FixedConfigurator m_configurator;
    QNetworkAccessManager m_network;
    std::unique_ptr<EthereumObserver> m_observer;
    std::unique_ptr<ERC20Account> m_account;
    std::mutex m_mutex;
    std::vector<AddressHistory> m_announced;
};

TEST_F(ERC20AccountHistoryPeerTest, ListsTheTokensTransfersInWholeTokens)
{
    // Nothing moved yet: nothing announced, nothing stored.
    EXPECT_TRUE(Await(m_account->UpdateHistory()).empty());
    EXPECT_TRUE(Announced().empty());

    const std::string own = m_account->GetAddress();
    GanacheSigner payer(m_node, Ganache::AccountSecret(2));
    m_token.SetBalance(payer.Address(), 10000000);
    const std::string received = payer.Call(m_token.Address(), TestToken::TransferCallData(own, 2500000), 100000);
    // Someone else's transfer, another token's and an Ether payment are not this token's history.
    payer.Call(m_token.Address(), TestToken::TransferCallData(Ganache::AccountAddress(3), 1), 100000);
    TestToken otherToken = m_token.CopyAt("0x" + std::string(38, '0') + "7e");
    otherToken.SetBalance(payer.Address(), 10000000);
    payer.Call(otherToken.Address(), TestToken::TransferCallData(own, 4000000), 100000);
    payer.Call(own, "", 21000, 1000);

    m_node.Rpc("evm_setAccountBalance", { own, "0xde0b6b3a7640000" });
    ERC20Account::SendBuildParams send;
    send.destination = Ganache::AccountAddress(4);
    send.amount = "0.75";
    const auto built = Await(m_account->BuildTransactionForSend(send));
    ASSERT_FALSE(built.error) << built.error_message;
    const std::string sent = Await(m_account->SendTransaction(built.transaction_data.transaction));
    ASSERT_TRUE(SpinUntil([&] { return !m_node.GetTransactionReceipt(sent).is_null(); }, 10s));

    const std::vector<std::string> expected
        = { received.substr(0, 10) + " received 2.5 USDT", sent.substr(0, 10) + " sent 0.75 USDT" };
    const auto history = Await(m_account->UpdateHistory());
    EXPECT_EQ(Rows(history), std::vector<std::string>(expected.begin(), expected.end()));
    ASSERT_EQ(Announced().size(), 1u);
    EXPECT_EQ(Rows(Announced()[0]), Rows(history));
    EXPECT_EQ(Stored(), Rows(history));

    // The next pass asks again for the newest blocks: each transfer stays stored once.
    Await(m_account->UpdateHistory());
    EXPECT_EQ(Stored(), Rows(history));
    const auto requests = m_explorer.Requests();
    const auto last = std::find_if(requests.rbegin(), requests.rend(),
        [](const std::string& request) { return request.find("action=tokentx") != std::string::npos; });
    ASSERT_NE(last, requests.rend());
    EXPECT_NE(last->find("contractaddress=" + m_token.Address()), std::string::npos) << *last;
}

TEST_F(ERC20AccountHistoryPeerTest, AFailedPassStoresAndAnnouncesNothing)
{
    GanacheSigner payer(m_node, Ganache::AccountSecret(2));
    m_token.SetBalance(payer.Address(), 10);
    payer.Call(m_token.Address(), TestToken::TransferCallData(m_account->GetAddress(), 10), 100000);
    m_explorer.SetFault(TestExplorer::Fault::ErrorObject, "tokentx");
    EXPECT_THROW(Await(m_account->UpdateHistory()), kalvren::core::Error);
    EXPECT_TRUE(Announced().empty());
    EXPECT_TRUE(Stored().empty());

    m_explorer.SetFault(TestExplorer::Fault::None);
    EXPECT_EQ(Await(m_account->UpdateHistory()).size(), 1u);
    EXPECT_EQ(Stored().size(), 1u);
}

} // namespace
