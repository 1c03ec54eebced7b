#include "accounts/EtherHistoryPass.h"
#include "currency/AmountText.h"
#include "currency/CurrencyCatalogue.h"
#include "database/SqlDatabase.h"
#include "ethereum/EtherHtlcContract.h"
#include "utils/Utils.h"

#include "core/database/DatabaseFixture.h"
#include "support/ChainScenes.h"
#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"
#include "support/GanacheSigner.h"
#include "support/HistoryBalance.h"
#include "support/TemporaryDatabase.h"
#include "support/TestToken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

// History passes of an Ether address against ganache through the test explorer, stored in a
// database of the test's own: what the address received, sent and paid into contracts, and what
// contracts paid it, each entry once, kept across a restart and through every way the explorer
// fails.
namespace ether_history_pass_peer_test {

using kalvren::EtherHistoryPass;
using kalvren::core::AddressHistory;
using kalvren::core::AddressHistoryEntry;
using kalvren::core::Error;
using kalvren::core::HistoryDataExtractor;
using kalvren::core::database::SqlDatabase;
using kalvren::ethereum::EthereumObserverTiming;
using kalvren::test::CallOnWorker;
using kalvren::test::ChainScenes;
using kalvren::test::EthereumTestStack;
using kalvren::test::Ganache;
using kalvren::test::GanacheSigner;
using kalvren::test::HistoryBalance;
using kalvren::test::RunSql;
using kalvren::test::TemporaryDatabase;
using kalvren::test::TestExplorer;
using kalvren::test::TestToken;
using namespace std::chrono_literals;
namespace contracts = kalvren::test::contracts;

const uint256_t kEther = uint256_t("1000000000000000000");

// An entry as the screens show it, for comparing lists.
std::string Row(const AddressHistoryEntry& entry)
{
    return entry.tx_hash.substr(0, 10) + " " + (entry.direction ? "sent " : "received ") + entry.amount + " "
        + entry.currency_name + (entry.mined ? " mined" : " unmined");
}

std::vector<std::string> Rows(const AddressHistory& history, bool sorted = false)
{
    std::vector<std::string> rows;
    for (const auto& entry : history)
        rows.push_back(Row(entry));
    if (sorted)
        std::sort(rows.begin(), rows.end());
    return rows;
}

class EtherHistoryPassPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_database.Create());
        StartObserver();
    }

    // A program start: a new observer, the database's connections opened anew.
    void StartObserver()
    {
        m_ethereum.ResetObserver();
        SqlDatabase::Remove();
        EthereumObserverTiming timing;
        timing.requestTimeout = 3s;
        // Below the explorer's slow answers (6 s), however slow a busy machine makes the round trips
        // the link measures: a slow answer must time out.
        timing.requestCeiling = 4s;
        // The first ping goes out at once; later ones would fail while the explorer is made to
        // fail and drop the connection in the middle of a pass, so they stay out of the test.
        timing.pingIntervalMs = 600000;
        m_ethereum.MakeObserver(timing);
        ASSERT_TRUE(m_ethereum.StartObserver(10s));
    }

    // One pass over the address (the test's account unless named) as the account runs it on a
    // worker: the entries, or why it failed.
    std::variant<AddressHistory, std::string> Pass(const std::string& address = {})
    {
        const std::string own = address.empty() ? m_account : address;
        return CallOnWorker([this, &own]() -> std::variant<AddressHistory, std::string> {
            try {
                const EtherHistoryPass pass(*m_ethereum.Observer());
                uint128_t min = 0;
                uint128_t max = 0;
                pass.GetMinMaxBlockHeight(min, max, "ETH");
                HistoryDataExtractor extractor(own, *kalvren::core::GetCurrencyUnitFromCode("ETH"));
                pass.UpdateHistoryEth(min, max, extractor, own);
                return extractor.getHistoryData();
            } catch (const Error& error) {
                return std::to_string(error.code) + " " + error.message;
            } catch (const std::exception& error) {
                return std::string(error.what());
            }
        });
    }

    AddressHistory PassEntries(const std::string& address = {})
    {
        auto outcome = Pass(address);
        if (const auto* error = std::get_if<std::string>(&outcome))
            throw std::runtime_error("the pass failed: " + *error);
        return std::get<AddressHistory>(outcome);
    }

    std::vector<std::string> Stored() { return Rows(m_database.StoredHistory(), true); }

    std::string Short(const std::string& hash) { return hash.substr(0, 10); }

    void Mine(int blocks)
    {
        for (int i = 0; i < blocks; ++i)
            m_node.Rpc("evm_mine");
    }

    // A contract holding `value` that pays it all to the account when the account calls it;
    // the hash of that call.
    std::string PayoutToAccount(const uint256_t& value)
    {
        const std::string payout = m_chain.Deploy(m_funder, contracts::kPayout, value);
        return m_chain.Send(m_account, payout, 0);
    }

    TemporaryDatabase m_database { "history-test.db" };
    EthereumTestStack m_ethereum { {}, 4s };
    Ganache& m_node = m_ethereum.Node();
    TestExplorer& m_explorer = m_ethereum.Explorer();
    ChainScenes m_chain { m_node };
    const std::string m_account = Ganache::AccountAddress(2);
    const std::string m_funder = Ganache::AccountAddress(0);
    const std::string m_other = Ganache::AccountAddress(1);
};

TEST_F(EtherHistoryPassPeerTest, ListsWhatTheAccountReceivedSentAndPaidIntoContractsAndKeepsItAcrossARestart)
{
    const std::string received = m_chain.Send(m_funder, m_account, 3 * kEther);
    const std::string sent = m_chain.Send(m_account, m_other, kEther);
    const std::string payout = m_chain.Deploy(m_funder, contracts::kPayout, 2 * kEther);
    const std::string paidIn = m_chain.Send(m_account, payout, kEther / 2);
    const std::string forwarder = m_chain.Deploy(m_funder, contracts::kForwarder);
    const std::string forwarded = m_chain.Send(m_funder, forwarder, kEther, "0x" + ChainScenes::Word(m_account));
    // A payment that failed moved nothing, but its gas was paid.
    const std::string reverter = m_chain.Deploy(m_funder, contracts::kReverter);
    const std::string failed = m_chain.Send(m_account, reverter, kEther / 10);
    ASSERT_EQ(m_chain.Receipt(failed)["status"], "0x0");

    // Each is in a block, so each is mined, whichever list of the explorer names it.
    const std::vector<std::string> listed = {
        Short(received) + " received 3 ETH mined",
        Short(sent) + " sent 1 ETH mined",
        Short(paidIn) + " sent 0.5 ETH mined",
        Short(failed) + " sent 0 ETH mined",
        // The contract's payout in the same transaction: the deployed 2 and the 0.5 paid in.
        Short(paidIn) + " received 2.5 ETH mined",
        Short(forwarded) + " received 1 ETH mined",
    };
    EXPECT_EQ(Rows(PassEntries()), listed);
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Stored(), sorted);

    // Ten blocks later the entries stay as they were.
    Mine(10);
    EXPECT_EQ(Rows(PassEntries()), listed);
    EXPECT_EQ(Stored(), sorted);

    // After a restart the stored history is whole, and a pass neither loses nor repeats entries.
    StartObserver();
    EXPECT_EQ(Stored(), sorted);
    EXPECT_EQ(Rows(PassEntries(), true), sorted);
    EXPECT_EQ(Stored(), sorted);
}

TEST_F(EtherHistoryPassPeerTest, EveryExplorerFailureLeavesTheStoredHistoryAndTheNextPassFetchesWhatWasMissed)
{
    m_chain.Send(m_funder, m_account, kEther);
    ASSERT_EQ(PassEntries().size(), 1u);
    std::vector<std::string> stored = Stored();

    struct Case {
        TestExplorer::Fault fault;
        // Empty: every query fails; else only this one.
        std::string action;
        std::string error;
    };
    const std::vector<Case> cases = {
        { TestExplorer::Fault::TextResult, "", "4 Explorer gave no list: Max rate limit reached" },
        { TestExplorer::Fault::ErrorObject, "", "-1 x" },
        { TestExplorer::Fault::Http500, "", "2 Malformed JsonRpc answer;" },
        { TestExplorer::Fault::Slow, "", "3 timeout" },
        { TestExplorer::Fault::TextResult, "txlistinternal", "4 Explorer gave no list: Max rate limit reached" },
        { TestExplorer::Fault::Slow, "txlistinternal", "3 timeout" },
    };
    for (const auto& c : cases) {
        const std::string context = c.error + " on " + (c.action.empty() ? "every query" : c.action);
        const std::string paid = PayoutToAccount(kEther / 4);
        m_explorer.SetFault(c.fault, c.action);
        const auto outcome = Pass();
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << context;
        EXPECT_EQ(std::get<std::string>(outcome), c.error) << context;
        EXPECT_EQ(Stored(), stored) << context;

        // The explorer lists the same again while failing; well beyond the stored blocks the
        // account receives more, and that fails too.
        Mine(40);
        const std::string later = m_chain.Send(m_funder, m_account, kEther / 8);
        EXPECT_TRUE(std::holds_alternative<std::string>(Pass())) << context;
        EXPECT_EQ(Stored(), stored) << context;

        m_explorer.SetFault(TestExplorer::Fault::None);
        const auto entries = Rows(PassEntries(), true);
        EXPECT_NE(std::find(entries.begin(), entries.end(), Short(paid) + " received 0.25 ETH mined"), entries.end())
            << context;
        EXPECT_NE(
            std::find(entries.begin(), entries.end(), Short(later) + " received 0.125 ETH mined"), entries.end())
            << context;
        std::vector<std::string> now = Stored();
        // The payout, the call that had it paid (its gas) and the later transfer.
        EXPECT_EQ(now.size(), stored.size() + 3) << context;
        stored = now;
    }
}

// The stored rows decide where the next pass starts: a pass whose rows are stored only in part
// would start the next one past transactions it never stored.
TEST_F(EtherHistoryPassPeerTest, ARowTheDatabaseRefusesStoresNoRowOfThePass)
{
    const std::string early = m_chain.Send(m_funder, m_account, kEther);
    Mine(40);
    const std::string paid = PayoutToAccount(kEther / 4);
    const QString file = m_database.File();
    // The payout's internal row could be stored, the early transfer's row not.
    RunSql(file,
        { "CREATE TRIGGER refuse BEFORE INSERT ON ethlike_transaction_verbose WHEN NEW.type = 'eth' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END;" });
    PassEntries();
    const QString rows = "SELECT tx_hash FROM ethlike_transaction_verbose ORDER BY block_height;";
    EXPECT_TRUE(RunSql(file, { rows }).empty());

    RunSql(file, { "DROP TRIGGER refuse;" });
    PassEntries();
    EXPECT_EQ(RunSql(file, { rows }),
        (std::vector<QVariantList> { { QString::fromStdString(early) }, { QString::fromStdString(paid) } }));
}

// A wallet's Ether history adds up to what it holds: every transaction it sent paid gas,
// whether it moved Ether, tokens, an approval, an HTLC's funding or payout, or failed.
TEST_F(EtherHistoryPassPeerTest, TheHistorySumsToTheBalanceWithTheGasOfEveryOwnTransaction)
{
    // The token first: it is the funder's first contract.
    TestToken token(m_node);
    GanacheSigner wallet(m_node, "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
    m_chain.Send(m_funder, wallet.Address(), 8 * kEther);
    token.SetBalance(wallet.Address(), 5000000);
    const std::string reverter = m_chain.Deploy(m_funder, contracts::kReverter);

    const std::string secret = kalvren::utils::GenHtlcSecretHex256();
    const std::string refundTo = wallet.Address().substr(2);
    const kalvren::core::api::HtlcConstructionData terms(
        refundTo, refundTo, "7fffffff", kalvren::utils::GenHtlcSecretHashHex256(secret));
    struct Sent {
        const char* name;
        std::string hash;
        std::string amount;
        const char* status;
    };
    std::vector<Sent> sent;
    sent.push_back({ "a transfer", wallet.Call(m_other, "", 21000, dev::u256(kEther / 10)), "0.1", "0x1" });
    const std::string transfer = TestToken::TransferCallData(m_other, 1000000);
    sent.push_back({ "a token send", wallet.Call(token.Address(), transfer, 100000), "0", "0x1" });
    const std::string approval = TestToken::ApproveCallData(m_other, 2000000);
    sent.push_back({ "an approval", wallet.Call(token.Address(), approval, 100000), "0", "0x1" });
    const std::string htlcCode = kalvren::ethereum::FillEtherHtlcContract(terms);
    sent.push_back({ "an HTLC deploy", wallet.Create(htlcCode, 133000, dev::u256(kEther / 2)), "0.5", "0x1" });
    const std::string htlc = wallet.Receipt(sent.back().hash).value("contractAddress", "");
    sent.push_back({ "an HTLC call", wallet.Call(htlc, secret, 100000), "0", "0x1" });
    sent.push_back({ "a failed call", wallet.Call(reverter, "", 100000), "0", "0x0" });
    for (const Sent& transaction : sent)
        ASSERT_EQ(wallet.Receipt(transaction.hash).value("status", ""), transaction.status) << transaction.name;
    EXPECT_EQ(token.BalanceOf(m_other), 1000000u);

    const AddressHistory history = PassEntries(wallet.Address());
    for (const Sent& transaction : sent) {
        SCOPED_TRACE(transaction.name);
        const auto entry = std::find_if(history.begin(), history.end(),
            [&](const AddressHistoryEntry& e) { return e.tx_hash == transaction.hash && e.direction; });
        ASSERT_NE(entry, history.end());
        EXPECT_EQ(entry->amount, transaction.amount);
        const uint256_t gas(wallet.Receipt(transaction.hash).value("gasUsed", ""));
        EXPECT_EQ(entry->fee, kalvren::core::FormatAmount(
            gas * Ganache::kGasPrice, *kalvren::core::GetCurrencyUnitFromCode("ETH"), -1));
    }
    // The approval and the token send each say what they were, before the token contract; the
    // other calls name their receiver alone.
    const auto sentTo = [&](const std::string& hash) {
        return std::find_if(history.begin(), history.end(),
            [&](const AddressHistoryEntry& e) { return e.tx_hash == hash && e.direction; })->to;
    };
    const std::string contract = token.Address();
    EXPECT_EQ(sentTo(sent[1].hash), (std::vector<std::string> { kalvren::core::kTokenTransferMarker, contract }));
    EXPECT_EQ(sentTo(sent[2].hash), (std::vector<std::string> { kalvren::core::kTokenApprovalMarker, contract }));
    EXPECT_EQ(sentTo(sent[4].hash), (std::vector<std::string> { htlc }));
    // The HTLC's payout came back to the wallet in the call's transaction.
    const auto payout = std::find_if(history.begin(), history.end(),
        [&](const AddressHistoryEntry& e) { return e.tx_hash == sent[4].hash && !e.direction; });
    ASSERT_NE(payout, history.end());
    EXPECT_EQ(payout->amount, "0.5");

    EXPECT_EQ(HistoryBalance(history, "ETH", 18), m_node.GetBalance(wallet.Address()));
    // So does the stored history the screen reads after a restart.
    StartObserver();
    EXPECT_EQ(HistoryBalance(m_database.StoredHistory(), "ETH", 18), m_node.GetBalance(wallet.Address()));
}

// A store written before fees were kept has its sends without their gas and no entry for the
// address's calls that moved no Ether; its blocks are stored as fetched. The next pass reads the
// address's history whole once, and from then on the history adds up and passes start late again.
TEST_F(EtherHistoryPassPeerTest, AHistoryStoredWithoutFeesIsReadWholeOnceAndThenAddsUp)
{
    GanacheSigner wallet(m_node, "147ffb64a4db5eafe87858b515a5b7b4bbd20dde5eb6727bec5e067e355c2e56");
    // Far enough from block 0 that a pass over stored blocks starts later.
    Mine(40);
    m_chain.Send(m_funder, wallet.Address(), kEther);
    const std::string send = wallet.Call(m_other, "", 21000, dev::u256(kEther / 10));
    const std::string call = wallet.Call(m_other, "", 21000);
    PassEntries(wallet.Address());
    const auto start = [this] {
        return CallOnWorker([this] {
            uint128_t min = 0;
            uint128_t max = 0;
            EtherHistoryPass(*m_ethereum.Observer()).GetMinMaxBlockHeight(min, max, "ETH");
            return min;
        });
    };
    ASSERT_GT(start(), 0u);

    RunSql(m_database.File(),
        { "DELETE FROM transactions_history WHERE amount = '0';", "UPDATE transactions_history SET fee = NULL;" });
    EXPECT_EQ(start(), 0u);
    const AddressHistory history = PassEntries(wallet.Address());
    for (const std::string& hash : { send, call }) {
        const auto sent = std::find_if(history.begin(), history.end(),
            [&](const AddressHistoryEntry& e) { return e.tx_hash == hash && e.direction; });
        ASSERT_NE(sent, history.end()) << hash;
        EXPECT_EQ(sent->fee, "0.000021");
    }
    EXPECT_EQ(HistoryBalance(m_database.StoredHistory(), "ETH", 18), m_node.GetBalance(wallet.Address()));
    EXPECT_GT(start(), 0u);
}

} // namespace ether_history_pass_peer_test
