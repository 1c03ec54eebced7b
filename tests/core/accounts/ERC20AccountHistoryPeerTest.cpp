/*
 * Moves tokens on a ganache node and checks that what ERC20Account::UpdateHistory returns, what it
 * stores and what it announces tell the same transfers. The fixture gives each test its own stack,
 * token, database and account, all tied to one token address. A test lets signers or the account
 * send, awaits a pass of UpdateHistory, then compares the results as lines of text. The second
 * test makes the explorer answer with an error first, then lets the next pass succeed.
 */
#include "accounts/ERC20Account.h"

#include "currency/CurrencyCatalogue.h"
#include "keys/KeyGenerator.h"

#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"
#include "support/GanacheSigner.h"
#include "support/HistoryAnnouncements.h"
#include "support/TemporaryDatabase.h"
#include "support/TestToken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// The token account's history on ganache through the test explorer, with a database of the
// test's own: the token's transfers to and from the own address in whole tokens, stored and
// announced; another token's or Ether's movements are not the token's history.
namespace erc20_account_history_peer_test {

using kalvren::ERC20Account;
using kalvren::core::AddressHistory;
using kalvren::test::AwaitFuture;
using kalvren::test::EthereumTestStack;
using kalvren::test::Ganache;
using kalvren::test::GanacheSigner;
using kalvren::test::HistoryAnnouncements;
using kalvren::test::SpinUntil;
using kalvren::test::TemporaryDatabase;
using kalvren::test::TestExplorer;
using kalvren::test::TestToken;
using namespace std::chrono_literals;

// Turns each entry into a line such as "0x1a2b3c4d received 2.5 USDT": ten characters of the hash
// are "0x" and eight digits, the same cut the expected lines use.
std::vector<std::string> Rows(const AddressHistory& history)
{
    std::vector<std::string> rows;
    for (const auto& entry : history)
        rows.push_back(entry.tx_hash.substr(0, 10) + (entry.direction ? " sent " : " received ") + entry.amount + " "
            + entry.currency_name);
    // Two lists of the same entries compare equal after this, whatever order they came in.
    std::sort(rows.begin(), rows.end());
    return rows;
}

class ERC20AccountHistoryPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ERC20Account::RegisterMetaTypes(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_database.Create());
        // Both tests run as the same wallet. Only the first sends from it, so no nonce is wanted
        // twice within the process.
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5b)));

        m_ethereum.MakeObserver(kalvren::ethereum::EthereumObserverTiming());
        m_account = std::make_unique<ERC20Account>(*kalvren::core::GetCurrencyUnitFromCode("USDT"), true,
            m_ethereum.Observer(), m_token.Address(), m_ethereum.Pool());
        // Watched before the observer starts, so that no announcement made from then on is missed.
        m_announced.Watch(*m_account);
        ASSERT_TRUE(m_ethereum.StartObserver());
    }

    std::vector<std::string> Stored() { return Rows(m_database.StoredHistory()); }
    std::vector<AddressHistory> Announced() { return m_announced.All(); }

    // The order of these members matters: the node and explorer references and the token need the
    // stack built before them, and the account, declared last, is destroyed first.
    TemporaryDatabase m_database { "token-history-test.db" };
    EthereumTestStack m_ethereum;
    Ganache& m_node = m_ethereum.Node();
    TestExplorer& m_explorer = m_ethereum.Explorer();
    TestToken m_token { m_node };
    HistoryAnnouncements m_announced;
    std::unique_ptr<ERC20Account> m_account;
};

TEST_F(ERC20AccountHistoryPeerTest, ListsTheTokensTransfersInWholeTokens)
{
    // Nothing moved yet: nothing announced, nothing stored.
    EXPECT_TRUE(AwaitFuture(m_account->UpdateHistory()).empty());
    EXPECT_TRUE(Announced().empty());

    const std::string own = m_account->GetAddress();
    GanacheSigner payer(m_node, Ganache::AccountSecret(2));
    // Base units at six decimals: 10 USDT for the payer, of which 2500000, or 2.5 USDT, go to the
    // account.
    m_token.SetBalance(payer.Address(), 10000000);
    const std::string received = payer.Call(m_token.Address(), TestToken::TransferCallData(own, 2500000), 100000);
    // Someone else's transfer, another token's and an Ether payment are not this token's history.
    payer.Call(m_token.Address(), TestToken::TransferCallData(Ganache::AccountAddress(3), 1), 100000);
    TestToken otherToken = m_token.CopyAt("0x" + std::string(38, '0') + "7e");
    otherToken.SetBalance(payer.Address(), 10000000);
    // Paid to the own address too, so only the contract tells it from the transfer above; a pass
    // that mixed tokens would list 4 more.
    payer.Call(otherToken.Address(), TestToken::TransferCallData(own, 4000000), 100000);
    payer.Call(own, "", 21000, 1000);

    // One Ether in wei, since gas is paid in Ether and the received tokens cannot cover it.
    m_node.Rpc("evm_setAccountBalance", { own, "0xde0b6b3a7640000" });
    ERC20Account::SendBuildParams send;
    send.destination = Ganache::AccountAddress(4);
    send.amount = "0.75";
    const auto built = AwaitFuture(m_account->BuildTransactionForSend(send));
    ASSERT_FALSE(built.error) << built.error_message;
    const std::string sent = AwaitFuture(m_account->SendTransaction(built.transaction_data.transaction));
    // Without this wait the pass below could run before the send is in a block.
    ASSERT_TRUE(SpinUntil([&] { return !m_node.GetTransactionReceipt(sent).is_null(); }, 10s));

    const std::vector<std::string> expected
        = { received.substr(0, 10) + " received 2.5 USDT", sent.substr(0, 10) + " sent 0.75 USDT" };
    const auto history = AwaitFuture(m_account->UpdateHistory());
    EXPECT_EQ(Rows(history), std::vector<std::string>(expected.begin(), expected.end()));
    // One announcement carries both transfers, and the empty pass at the start added none.
    ASSERT_EQ(Announced().size(), 1u);
    EXPECT_EQ(Rows(Announced()[0]), Rows(history));
    EXPECT_EQ(Stored(), Rows(history));

    // The next pass asks again for the newest blocks: each transfer stays stored once.
    AwaitFuture(m_account->UpdateHistory());
    EXPECT_EQ(Stored(), Rows(history));
    const auto requests = m_explorer.Requests();
    // Searched from the newest request back, so the one checked is the latest token query.
    const auto last = std::find_if(requests.rbegin(), requests.rend(),
        [](const std::string& request) { return request.find("action=tokentx") != std::string::npos; });
    ASSERT_NE(last, requests.rend());
    EXPECT_NE(last->find("contractaddress=" + m_token.Address()), std::string::npos) << *last;
}

TEST_F(ERC20AccountHistoryPeerTest, AFailedPassStoresAndAnnouncesNothing)
{
    GanacheSigner payer(m_node, Ganache::AccountSecret(2));
    m_token.SetBalance(payer.Address(), 10);
    // Gives the failing pass a transfer to miss; with none, the empty results below would prove
    // nothing.
    payer.Call(m_token.Address(), TestToken::TransferCallData(m_account->GetAddress(), 10), 100000);
    m_explorer.SetFault(TestExplorer::Fault::ErrorObject, "tokentx");
    EXPECT_THROW(AwaitFuture(m_account->UpdateHistory()), kalvren::core::Error);
    EXPECT_TRUE(Announced().empty());
    EXPECT_TRUE(Stored().empty());

    m_explorer.SetFault(TestExplorer::Fault::None);
    // The failed pass must not count its blocks as read, or this one would skip the transfer.
    EXPECT_EQ(AwaitFuture(m_account->UpdateHistory()).size(), 1u);
    EXPECT_EQ(Stored().size(), 1u);
}

} // namespace erc20_account_history_peer_test
