/*
 * Mines transactions on a ganache node, asks for account histories through the observer, and
 * compares the answers with what the node itself reports over RPC. Ask brings back either the
 * value or the Error of a request made on a worker; Normal and Internal unwrap it through ValueOf,
 * so an unwanted error ends the test as an exception. Lists are compared by index, and nonces and
 * confirmations are counted from the sends, so the order of transactions in a test is part of what
 * it expects. The last test goes to the explorer over plain HTTP, without the observer.
 */
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestErc20HistoryResult.h"
#include "ethereum/RequestEthContractHistoryResult.h"
#include "ethereum/RequestEthHistoryResult.h"

#include "support/ChainScenes.h"
#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"
#include "support/LoopbackHttp.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

// The explorer's account queries sent by the Ethereum observer to the test explorer over a
// ganache node: what comes back is what the chain holds, and each way the explorer fails
// reaches the caller as an error.
namespace explorer_requests_peer_test {

using kalvren::core::Error;
using kalvren::ethereum::EthereumObserverTiming;
using kalvren::test::CallOnWorker;
using kalvren::test::ChainScenes;
using kalvren::test::EthereumTestStack;
using kalvren::test::Ganache;
using kalvren::test::TestExplorer;
using nlohmann::json;
using namespace std::chrono_literals;
namespace contracts = kalvren::test::contracts;
namespace etherscan = kalvren::etherscan;
using EthList = std::vector<etherscan::eth_history::EthHistoryElement>;
using InternalList = std::vector<etherscan::eth_internal_history::EthInternalHistoryElement>;
using TokenList = std::vector<etherscan::erc20_history::Erc20HistoryElement>;

// One ether in wei. The 256-bit type matters for sums such as 1000 * kEther, 10^21, which 64 bits
// cannot hold.
const uint256_t kEther = uint256_t("1000000000000000000");

// Holds an error as a plain value, so that a test can compare it or let ValueOf throw it.
template <typename T> using Outcome = std::variant<T, Error>;

// The reference points into the outcome passed in. Callers hand over a temporary, so they must
// copy the value within the same expression, as Normal and Internal do by returning it by value.
template <typename T> const T& ValueOf(const Outcome<T>& outcome)
{
    if (const auto* error = std::get_if<Error>(&outcome))
        throw std::runtime_error("error " + std::to_string(error->code) + " " + error->message);
    return std::get<T>(outcome);
}

// gtest constructs the fixture anew for each test. The tests rely on that: m_account has no
// history and no used nonce when a test begins.
class ExplorerRequestsPeerTest : public ::testing::Test {
protected:
    ExplorerRequestsPeerTest()
    {
        EthereumObserverTiming timing;
        timing.requestTimeout = 3s;
        // Below the explorer's slow answers (6 s), however slow a busy machine makes the round trips
        // the link measures: a slow answer must time out.
        timing.requestCeiling = 4s;
        // Made in the constructor's body, when the stack and the members that refer to it are
        // already initialised.
        m_ethereum.MakeObserver(timing);
    }

    // SendRequest holds its caller until the answer or the time-out, hence the worker. The
    // arguments are taken and captured by value, so the worker reads its own copies.
    template <typename T, typename Request, typename... Args> Outcome<T> Ask(Args... args)
    {
        // The return type is spelled out because one branch returns T and the other an Error;
        // deduction would fail on the two.
        return CallOnWorker([this, args...]() -> Outcome<T> {
            try {
                return m_ethereum.Observer()->template SendRequest<T, Request>(args...);
            } catch (const Error& error) {
                return error;
            }
        });
    }

    // The default range is far wider than the few blocks a test mines, so it covers the whole
    // chain; an end beyond the head is accepted.
    EthList Normal(const std::string& address, uint128_t start = 0, uint128_t end = 1000)
    {
        return ValueOf(Ask<EthList, etherscan::RequestEthHistoryResult>(address, start, end));
    }
    // An element's hash is that of the transaction whose contract code moved the value, while its
    // from and to are the contract and the receiver.
    InternalList Internal(const std::string& address, uint128_t start = 0, uint128_t end = 1000)
    {
        return ValueOf(Ask<InternalList, etherscan::RequestEthContractHistoryResult>(address, start, end));
    }

    // The node writes numbers as hex text; base 16 also takes the 0x prefix, so "0xa" gives 10.
    std::uint64_t Head() { return std::stoull(m_node.Rpc("eth_blockNumber").get<std::string>(), nullptr, 16); }

    // Must stay ahead of the next three members: they are initialised in order of declaration and
    // refer to the node and explorer that the stack owns.
    EthereumTestStack m_ethereum { {}, 4s };
    Ganache& m_node = m_ethereum.Node();
    TestExplorer& m_explorer = m_ethereum.Explorer();
    ChainScenes m_chain { m_node };
    // The account whose history is asked for, and two others.
    const std::string m_account = Ganache::AccountAddress(2);
    // Contracts are deployed from here, so that creations use up this account's nonces and leave
    // those of m_account to the test's own sends.
    const std::string m_funder = Ganache::AccountAddress(0);
    const std::string m_other = Ganache::AccountAddress(1);
};

TEST_F(ExplorerRequestsPeerTest, NormalTransactionsAreTheAccountsOwnAsTheNodeHoldsThem)
{
    const std::string received = m_chain.Send(m_funder, m_account, 3 * kEther);
    const std::string sent = m_chain.Send(m_account, m_other, kEther);
    const std::string payout = m_chain.Deploy(m_funder, contracts::kPayout, 2 * kEther);
    // The contract answers this call by paying m_account, but that is an internal transfer and
    // must not add a fourth element to the normal list.
    const std::string paidIn = m_chain.Send(m_account, payout, kEther / 2);
    // Has no part of m_account in it, so it must stay out of its list; its block still adds a
    // confirmation to the earlier ones.
    m_chain.Send(m_funder, m_other, kEther);

    const EthList list = Normal(m_account);
    const std::uint64_t head = Head();
    ASSERT_EQ(list.size(), 3u);
    const std::vector<std::string> hashes = { received, sent, paidIn };
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& element = list[i];
        const json tx = m_node.GetTransactionByHash(hashes[i]);
        const json receipt = m_node.GetTransactionReceipt(hashes[i]);
        const json block = m_node.Rpc("eth_getBlockByNumber", { tx["blockNumber"], false });
        const std::uint64_t number = std::stoull(tx["blockNumber"].get<std::string>(), nullptr, 16);
        EXPECT_EQ(element.hash, hashes[i]);
        EXPECT_EQ(element.blockNumber, std::to_string(number));
        EXPECT_EQ(element.blockHash, block["hash"]);
        EXPECT_EQ(element.timeStamp, std::to_string(std::stoull(block["timestamp"].get<std::string>(), nullptr, 16)));
        EXPECT_EQ(element.from, tx["from"]);
        EXPECT_EQ(element.to, tx["to"]);
        EXPECT_EQ(element.value, uint256_t(tx["value"].get<std::string>()).str());
        EXPECT_EQ(element.gasUsed, uint256_t(receipt["gasUsed"].get<std::string>()).str());
        // The transaction's own block counts as one. With a single block mined above it, paidIn
        // has (n + 1) - n + 1 = 2.
        EXPECT_EQ(element.confirmations, std::to_string(head - number + 1));
        EXPECT_EQ(element.isError, "0");
        EXPECT_EQ(element.txreceipt_status, "1");
        EXPECT_EQ(element.contractAddress, "");
        // Nonces count per sender: element 0 is the funder's first transaction, nonce 0; elements
        // 1 and 2 are the account's first and second, 0 and 1. The separate case also keeps the
        // unsigned i - 1 from wrapping at 0.
        EXPECT_EQ(element.nonce, i == 0 ? "0" : std::to_string(i - 1));
    }
    EXPECT_EQ(list[2].to, payout);
    EXPECT_EQ(list[0].value, (3 * kEther).str());

    // The creator lists its creation, with no recipient and the new contract's address.
    const EthList funderList = Normal(m_funder);
    ASSERT_EQ(funderList.size(), 3u);
    EXPECT_EQ(funderList[1].to, "");
    EXPECT_EQ(funderList[1].contractAddress, payout);
    EXPECT_EQ(funderList[1].input, contracts::kPayout);

    // Both ends of the range count; a range beyond the head is empty; the query is the one the
    // observer was configured for.
    const std::string sentBlock = list[1].blockNumber;
    const auto onlySent = Normal(m_account, std::stoull(sentBlock), std::stoull(sentBlock));
    ASSERT_EQ(onlySent.size(), 1u);
    EXPECT_EQ(onlySent[0].hash, sent);
    EXPECT_TRUE(Normal(m_account, head + 1, head + 100).empty());
    // Looks at the latest request, so no other query may come between this and the empty range
    // above.
    EXPECT_EQ(m_explorer.Requests().back(),
        "/api?module=account&action=txlist&address=" + m_account + "&startblock=" + std::to_string(head + 1)
            + "&endblock=" + std::to_string(head + 100) + "&sort=asc&apikey=KEY");
}

TEST_F(ExplorerRequestsPeerTest, InternalTransactionsAreTheValueThatContractCodeMoved)
{
    const std::string payout = m_chain.Deploy(m_funder, contracts::kPayout, 2 * kEther);
    const std::string paidIn = m_chain.Send(m_account, payout, kEther / 2);
    const std::string forwarder = m_chain.Deploy(m_funder, contracts::kForwarder);
    // The call data names the account to which the forwarder passes the ether on.
    const std::string forwarded = m_chain.Send(m_funder, forwarder, kEther, "0x" + ChainScenes::Word(m_account));
    const std::string reverter = m_chain.Deploy(m_funder, contracts::kReverter);
    const std::string refused = m_chain.Send(m_funder, forwarder, kEther / 4, "0x" + ChainScenes::Word(reverter));

    const InternalList list = Internal(m_account);
    ASSERT_EQ(list.size(), 2u);
    // The self-destruct pays out what was deployed plus what the account paid in.
    EXPECT_EQ(list[0].hash, paidIn);
    EXPECT_EQ(list[0].from, payout);
    EXPECT_EQ(list[0].to, m_account);
    EXPECT_EQ(list[0].value, (2 * kEther + kEther / 2).str());
    EXPECT_EQ(list[0].isError, "0");
    EXPECT_EQ(list[1].hash, forwarded);
    EXPECT_EQ(list[1].from, forwarder);
    EXPECT_EQ(list[1].to, m_account);
    EXPECT_EQ(list[1].value, kEther.str());
    EXPECT_EQ(list[1].type, "call");
    EXPECT_EQ(list[1].isError, "0");
    // In ether: 1000 at the start, less 0.5 paid in, plus 2.5 paid out and 1 forwarded, makes
    // 1003. Gas is taken off for paidIn alone, the one transaction the account sent itself.
    EXPECT_EQ(m_node.GetBalance(m_account),
        uint256_t(1000) * kEther - kEther / 2 + 2 * kEther + kEther / 2 + kEther
            - uint256_t(m_node.GetTransactionReceipt(paidIn)["gasUsed"].get<std::string>()) * Ganache::kGasPrice);

    // A call that reverted moved nothing and says so; its block alone gives that one.
    const InternalList toReverter = Internal(reverter);
    ASSERT_EQ(toReverter.size(), 1u);
    EXPECT_EQ(toReverter[0].hash, refused);
    EXPECT_EQ(toReverter[0].from, forwarder);
    EXPECT_EQ(toReverter[0].value, (kEther / 4).str());
    EXPECT_EQ(toReverter[0].isError, "1");
    EXPECT_EQ(m_node.GetBalance(reverter), 0);
    // Both payments to the account lie in lower blocks, so a range that starts at the refused call
    // leaves them out.
    EXPECT_TRUE(Internal(m_account, std::stoull(toReverter[0].blockNumber), 1000).empty());
}

// Blocks the node dropped (a reverted snapshot) are not listed from what the explorer read of
// them before: their numbers list what the node mined there since, payouts of contract code
// included, and the blocks below stay as they were.
TEST_F(ExplorerRequestsPeerTest, BlocksTheNodeDroppedAreReadAgain)
{
    const std::string kept = m_chain.Send(m_funder, m_account, kEther);
    const std::string snapshot = m_node.Rpc("evm_snapshot").get<std::string>();
    const std::string payout = m_chain.Deploy(m_funder, contracts::kPayout, 2 * kEther);
    const std::string dropped = m_chain.Send(m_account, payout, kEther / 2);
    // These two queries make the explorer read the blocks that are about to be dropped; without
    // them it would hold nothing outdated to list by mistake.
    ASSERT_EQ(Normal(m_account).size(), 2u);
    ASSERT_EQ(Internal(m_account).size(), 1u);

    ASSERT_TRUE(m_node.Rpc("evm_revert", json::array({ snapshot })).get<bool>());
    // The same block numbers as the dropped ones, other transactions.
    m_chain.Send(m_funder, m_other, kEther);
    // With kept in block n, the deployment and the dropped call were n + 1 and n + 2; the two new
    // sends take those numbers again.
    const std::string after = m_chain.Send(m_other, m_account, kEther / 4);

    const EthList list = Normal(m_account);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].hash, kept);
    EXPECT_EQ(list[1].hash, after);
    const json block = m_node.Rpc("eth_getBlockByNumber", { m_node.GetTransactionByHash(after)["blockNumber"], false });
    EXPECT_EQ(list[1].blockHash, block["hash"]);
    EXPECT_EQ(list[1].confirmations, "1");
    EXPECT_TRUE(Internal(m_account).empty()) << "the payout of the dropped call " << dropped << " is listed";
}

TEST_F(ExplorerRequestsPeerTest, TokenTransfersAreTheContractsTransferLogsOfTheAccount)
{
    const std::string token = m_chain.Deploy(m_funder, contracts::kTransferLogger);
    const std::string otherToken = m_chain.Deploy(m_funder, contracts::kTransferLogger);
    // Call data is the recipient's word followed by the amount's; the contract logs them as a
    // transfer from the sender. No ether moves.
    const std::string out
        = m_chain.Send(m_account, token, 0, "0x" + ChainScenes::Word(m_other) + ChainScenes::Word(777));
    const std::string in = m_chain.Send(m_funder, token, 0, "0x" + ChainScenes::Word(m_account) + ChainScenes::Word(5));
    m_chain.Send(m_funder, otherToken, 0, "0x" + ChainScenes::Word(m_account) + ChainScenes::Word(9));
    m_chain.Send(m_funder, token, 0, "0x" + ChainScenes::Word(m_other) + ChainScenes::Word(11));

    const auto list = ValueOf(Ask<TokenList, etherscan::RequestErc20HistoryResult>(m_account, token, 0, 1000));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].hash, out);
    EXPECT_EQ(list[0].from, m_account);
    EXPECT_EQ(list[0].to, m_other);
    EXPECT_EQ(list[0].value, "777");
    EXPECT_EQ(list[0].contractAddress, token);
    EXPECT_EQ(list[1].hash, in);
    EXPECT_EQ(list[1].from, m_funder);
    EXPECT_EQ(list[1].to, m_account);
    EXPECT_EQ(list[1].value, "5");
    // Two more sends were mined after this one. They are not in the list, yet their blocks count:
    // 1 + 2 = 3.
    EXPECT_EQ(list[1].confirmations, "3");
    // This contract tells nothing of itself, and nothing is made up for it.
    EXPECT_EQ(list[1].tokenSymbol, "");
    EXPECT_EQ(list[1].tokenDecimal, "");
}

TEST_F(ExplorerRequestsPeerTest, EachWayTheExplorerFailsReachesTheCallerAndPassesWithIt)
{
    const std::string received = m_chain.Send(m_funder, m_account, kEther);
    // Skips ValueOf, since errors are expected here, and turns either result into text for the
    // table below. "listed" demands exactly the one transfer sent above.
    const auto outcome = [this] {
        const auto result = Ask<EthList, etherscan::RequestEthHistoryResult>(m_account, 0, 1000);
        if (const auto* error = std::get_if<Error>(&result))
            return std::to_string(error->code) + " " + error->message;
        return std::get<EthList>(result).size() == 1 ? std::string("listed") : std::string("wrong list");
    };
    const std::vector<std::pair<TestExplorer::Fault, std::string>> cases = {
        { TestExplorer::Fault::TextResult, "4 Explorer gave no list: Max rate limit reached" },
        { TestExplorer::Fault::ErrorObject, "-1 x" },
        { TestExplorer::Fault::Http500, "2 Malformed JsonRpc answer;" },
        { TestExplorer::Fault::Slow, "3 timeout" },
    };
    for (const auto& [fault, expected] : cases) {
        m_explorer.SetFault(fault);
        EXPECT_EQ(outcome(), expected);
        // The same query is asked again with the fault gone, to show that nothing of the failure,
        // such as an abandoned slow answer, spoils the next request.
        m_explorer.SetFault(TestExplorer::Fault::None);
        EXPECT_EQ(outcome(), "listed");
    }
}

TEST_F(ExplorerRequestsPeerTest, TheStatisticsPingIsAnsweredWithTheEtherSupply)
{
    QNetworkRequest request(
        QUrl(QString::fromStdString(m_explorer.Url() + "/api?module=stats&action=ethsupply&apikey=K")));
    int status = 0;
    const auto body = json::parse(
        kalvren::test::HttpExchange(m_ethereum.Network(), request, "GET", QByteArray(), 5000, status).toStdString());
    EXPECT_EQ(status, 200);
    // This test sends no transaction, so the balances of the node's accounts still add up to the
    // whole supply.
    uint256_t supply = 0;
    for (int i = 0; i < Ganache::kAccounts; ++i)
        supply += m_node.GetBalance(Ganache::AccountAddress(i));
    // Compares the whole object, so a missing or an additional field fails as well; the supply is
    // decimal text, not a JSON number.
    EXPECT_EQ(body, json({ { "status", "1" }, { "message", "OK" }, { "result", supply.str() } }));
}

} // namespace explorer_requests_peer_test
