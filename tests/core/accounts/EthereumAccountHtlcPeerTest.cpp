/*
 * Drives two EthereumAccount objects through funding, redeeming and refunding an Ether HTLC, and
 * judges the outcome by node balances, receipts and CheckTransactionSucceeded. The fixture's
 * constructor wires both accounts to one observer; SetUp then loads the wallet keys, gives the
 * accounts a balance and writes m_terms, which Fund and the tests build on. Account transactions
 * go from a Build call through Send, which waits for a receipt. The suite runs once per node, and
 * KeepsCode tells the tests whether a paid contract stays on the chain, which changes what a
 * second payout looks like.
 */
#include "accounts/EthereumAccount.h"

#include "accounts/aleth/CommonData.h"

#include "common/Log.h"
#include "currency/CurrencyCatalogue.h"
#include "ethereum/EtherHtlcContract.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestContractAddressByHash.h"
#include "ethereum/RequestTransactionByHash.h"
#include "keys/KeyGenerator.h"
#include "utils/Utils.h"

#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"
#include "support/ExpectThrow.h"
#include "support/ForwardingContract.h"
#include "support/GanacheSigner.h"
#include "support/ReportedRedeems.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Two wallets swap through an Ether HTLC on ganache and on anvil, with the test explorer over it: the funder
// (test-network path) locks Ether in a contract for the redeemer (main-network path, so a second
// address from the same keys); wrong secrets and early refunds revert and are reported as
// failures; the right secret pays the redeemer and the funder's scan finds it on the chain.
namespace ethereum_account_htlc_peer_test {

using kalvren::EthereumAccount;
using kalvren::core::api::HtlcConstructionData;
using kalvren::ethereum::HtlcForm;
using kalvren::test::AwaitFuture;
using kalvren::test::CallOnWorker;
using kalvren::test::EthereumTestStack;
using kalvren::test::ExpectThrowWithText;
using kalvren::test::Ganache;
using kalvren::test::EthereumNode;
using kalvren::test::GanacheOptions;
using kalvren::test::GanacheSigner;
using kalvren::test::SpinUntil;
using kalvren::test::TestExplorer;
using kalvren::utils::GenHtlcSecretHashHex256;
using nlohmann::json;
using namespace std::chrono_literals;
namespace web3 = kalvren::web3;

// Gives plain hex without a 0x prefix, the same form as the code from FillEtherHtlcContract that
// it is compared with.
std::string HexOf(const dev::bytes& bytes) { return dev::toHex(bytes.begin(), bytes.end()); }

// 1.5 Ether in wei. It has to agree with the "1.5" that SetUp writes into the terms, because Fund
// compares the transaction's value with it.
const uint256_t kLocked("1500000000000000000");

// ganache on istanbul, the oldest rules on which the code fits its funding gas limit, or anvil
// on today's, on which a paid contract keeps its code.
GanacheOptions OnNode(EthereumNode node)
{
    GanacheOptions options;
    options.node = node;
    options.hardfork = "istanbul";
    return options;
}

// GoogleTest appends this to the test name, so it may hold only letters, digits and underscores
// and must differ between the parameters.
std::string NodeName(const ::testing::TestParamInfo<EthereumNode>& info)
{
    return info.param == EthereumNode::Anvil ? "Anvil" : "Ganache";
}

// Writes the lock time as eight lower-case hex digits, padded with zeros: 1700000000 becomes
// "6553f100" and 255 becomes "000000ff". The buffer's ninth character is the terminating null.
std::string LockTimeText(std::uint32_t lockTime)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", lockTime);
    return text;
}

class EthereumAccountHtlcPeerTest : public ::testing::TestWithParam<EthereumNode> {
protected:
    static void SetUpTestSuite() { EthereumAccount::RegisterMetaTypes(); }

    // The observer has to be made first, since both accounts are handed it. The accounts are built
    // before the wallet has its entropy, so their addresses are not asked for until SetUp has
    // loaded it.
    EthereumAccountHtlcPeerTest()
    {
        m_ethereum.MakeObserver(kalvren::ethereum::EthereumObserverTiming());
        const auto ether = *kalvren::core::GetCurrencyUnitFromCode("ETH");
        m_funder = std::make_unique<EthereumAccount>(ether, true, m_ethereum.Observer(), m_ethereum.Pool());
        m_redeemer = std::make_unique<EthereumAccount>(ether, false, m_ethereum.Observer(), m_ethereum.Pool());
    }

    void SetUp() override
    {
        // Static, so it counts on from test to test: the first one fills its 16 bytes of entropy
        // with 0x61, the next with 0x62. Tests that run in one process therefore work with
        // different keys and addresses.
        static std::uint8_t wallet = 0x60;
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, ++wallet)));
        ASSERT_TRUE(m_ethereum.StartObserver());
        for (const auto* account : { m_funder.get(), m_redeemer.get() })
            m_node.SetBalance(account->GetAddress(), uint256_t("10000000000000000000"));
        // Counted from the chain's clock, not the machine's, because the contract compares the
        // lock time with block time. An hour ahead keeps the refund closed until a test moves the
        // clock or rewrites the terms.
        m_lockTime = LatestBlockTime() + 3600;
        m_terms = HtlcConstructionData(m_funder->GetHtlcCompatibleAddress(), m_redeemer->GetHtlcCompatibleAddress(),
            LockTimeText(m_lockTime), GenHtlcSecretHashHex256(m_secret));
        m_terms.amount = QStringLiteral("1.5");
    }

    std::uint32_t LatestBlockTime()
    {
        // The node gives the timestamp as hex text with a 0x prefix, which std::stoul accepts when
        // the base is 16.
        const json block = m_node.Rpc("eth_getBlockByNumber", { "latest", false });
        return static_cast<std::uint32_t>(std::stoul(block.at("timestamp").get<std::string>(), nullptr, 16));
    }

    // Broadcasts through the account; the hash, once the node has mined it (ganache mines before
    // it answers, anvil right after).
    std::string Send(EthereumAccount& account, const EthereumAccount::TransactionData& data)
    {
        const std::string hash = AwaitFuture(account.SendTransaction(data.transaction));
        // The receipt is null until the transaction is in a block. A reverted transaction gets a
        // receipt too, so Send also serves the steps that are meant to fail, and callers must
        // check the outcome themselves. A timeout after ten seconds marks the test as failed but
        // still returns the hash.
        EXPECT_TRUE(SpinUntil([&] { return !m_node.GetTransactionReceipt(hash).is_null(); }, 10s));
        return hash;
    }

    // What the transaction cost its sender.
    uint256_t FeePaid(const std::string& hash)
    {
        // The receipt tells the gas used and the transaction tells the price, so both are fetched.
        // For example, 21000 gas at 2 gwei comes to 42000 gwei.
        const json receipt = m_node.GetTransactionReceipt(hash);
        const json transaction = m_node.GetTransactionByHash(hash);
        return uint256_t(receipt.at("gasUsed").get<std::string>())
            * uint256_t(transaction.at("gasPrice").get<std::string>());
    }

    // Funds the contract and returns its address, checking the funding on the way.
    std::string Fund()
    {
        // Builds from m_terms as they stand at the call, so a test that wants another lock time
        // must change them before it calls Fund.
        const auto data = AwaitFuture(m_funder->BuildTransactionForFund(m_terms, std::nullopt, std::nullopt));
        EXPECT_EQ(data.transaction.kind(), dev::eth::Transaction::KindCreation);
        EXPECT_EQ(data.transaction.data().size(), 362u);
        EXPECT_EQ(data.transaction.value(), kLocked);
        EXPECT_EQ(data.transaction.gas(), EthereumAccount::EtherFundGas);
        EXPECT_EQ(data.fee, EthereumAccount::EtherFundGas * data.transaction.gasPrice());
        // The locked Ether shows in the transaction's value and the cost in fee; amount and total
        // stay zero for a funding.
        EXPECT_EQ(data.amount, 0);
        EXPECT_EQ(data.total, 0);

        const std::string hash = Send(*m_funder, data);
        // Kept for the test that later reads the terms back out of the funding transaction.
        m_fundingHash = hash;
        EXPECT_TRUE(AwaitFuture(m_funder->CheckTransactionSucceeded(hash)));
        // The limit was set before sending, so this checks that the contract's creation really
        // fits into it on both nodes.
        EXPECT_LE(uint256_t(m_node.GetTransactionReceipt(hash).at("gasUsed").get<std::string>()),
            EthereumAccount::EtherFundGas);
        // The address does not come with the hash; it is asked from the node once the creation is
        // mined. SendRequest hands back its result directly, so it runs on a worker while this
        // thread waits.
        const std::string contract = CallOnWorker(
            [&] { return m_ethereum.Observer()->SendRequest<std::string, web3::RequestContractAddressByHash>(hash); });
        EXPECT_EQ(m_node.GetBalance(contract), kLocked);
        return contract;
    }

    // Under the newer rules SELFDESTRUCT still moves the balance but removes the code only in the
    // transaction that created the contract. A paid HTLC therefore stays callable on anvil, while
    // on ganache with istanbul its address becomes empty.
    bool KeepsCode() const { return GetParam() == EthereumNode::Anvil; }

    // Must stay declared before the two references, which are initialised from it, and before the
    // accounts, which are destroyed ahead of it because members go in reverse order.
    EthereumTestStack m_ethereum { OnNode(GetParam()) };
    Ganache& m_node = m_ethereum.Node();
    TestExplorer& m_explorer = m_ethereum.Explorer();
    std::unique_ptr<EthereumAccount> m_funder;
    std::unique_ptr<EthereumAccount> m_redeemer;
    // Made anew with the fixture object, so each test has its own secret; SetUp puts only its hash
    // into the terms.
    const std::string m_secret = kalvren::utils::GenHtlcSecretHex256();
    std::uint32_t m_lockTime = 0;
    HtlcConstructionData m_terms;
    std::string m_fundingHash;
};

INSTANTIATE_TEST_SUITE_P(Nodes, EthereumAccountHtlcPeerTest,
    ::testing::Values(EthereumNode::Ganache, EthereumNode::Anvil), NodeName);

TEST_P(EthereumAccountHtlcPeerTest, WrongSecretAndEarlyRefundFailAndTheRightSecretPaysTheRedeemerAndIsFound)
{
    // Read before the funding, so no block of this swap is older than it. The bounded scan below
    // uses it as its limit.
    const std::uint32_t start = LatestBlockTime();
    const std::string contract = Fund();

    std::string wrongSecret = m_secret;
    // Changes one hex digit to another valid one, 'a' to 'b' and anything else to 'a'. The secret
    // keeps its length and form, so the account builds the transaction and it is the contract that
    // refuses it.
    wrongSecret[5] = wrongSecret[5] == 'a' ? 'b' : 'a';
    const std::string wrong = Send(*m_redeemer,
        AwaitFuture(m_redeemer->BuildTransactionForRedeem(contract, wrongSecret, std::nullopt, std::nullopt)));
    EXPECT_FALSE(AwaitFuture(m_redeemer->CheckTransactionSucceeded(wrong)));
    // The lock time is still about an hour away, so the contract has to revert this refund.
    const std::string early
        = Send(*m_funder, AwaitFuture(m_funder->BuildTransactionForRefund(contract, std::nullopt, std::nullopt)));
    EXPECT_FALSE(AwaitFuture(m_funder->CheckTransactionSucceeded(early)));
    EXPECT_EQ(m_node.GetBalance(contract), kLocked);

    // Taken after the failed redeem has been mined, so the fee of that attempt is already gone and
    // the sum below has to allow for one fee only.
    const uint256_t redeemerBefore = m_node.GetBalance(m_redeemer->GetAddress());
    // The secret is given with a 0x prefix here and without one elsewhere; both forms are
    // accepted. The call data is the bare 32 bytes of the secret, with no function selector before
    // it.
    const auto redeem
        = AwaitFuture(m_redeemer->BuildTransactionForRedeem(contract, "0x" + m_secret, std::nullopt, std::nullopt));
    EXPECT_EQ(redeem.transaction.data().size(), 32u);
    EXPECT_EQ(redeem.transaction.value(), 0);
    EXPECT_EQ(redeem.transaction.gas(), EthereumAccount::EtherRedeemGas);
    // Even the most detailed log never holds the secret the redeem carries.
    QTemporaryDir logs;
    // Logging is turned up just for the broadcast and down again before the files are read. The
    // check for the broadcast line shows that the log was really written, without which the search
    // for the secret would pass on an empty folder.
    kalvren::log::InitLoggers(kalvren::log::verbose, logs.path().toStdString());
    const std::string redeemed = Send(*m_redeemer, redeem);
    kalvren::log::InitLoggers(kalvren::log::none, logs.path().toStdString());
    EXPECT_TRUE(kalvren::test::ReadFile(logs.filePath("accounts.log"))
                    .contains("Transaction broadcasted, txhash: " + QByteArray::fromStdString(redeemed)));
    EXPECT_FALSE(kalvren::test::ReadFolderFiles(logs.path()).toLower().contains(QByteArray::fromStdString(m_secret)));
    EXPECT_TRUE(AwaitFuture(m_redeemer->CheckTransactionSucceeded(redeemed)));
    EXPECT_EQ(m_node.GetBalance(m_redeemer->GetAddress()), redeemerBefore + kLocked - FeePaid(redeemed));
    EXPECT_EQ(m_node.GetBalance(contract), 0);

    // The funder learns the secret from the chain, some windows back: bounded by the swap's
    // start, and unbounded.
    m_node.MineBlocks(70);
    // Both bounds must lead to the same redeem: the block time from before the funding, and no
    // bound, where the scan has to end by finding it.
    for (const std::optional<long long>& bound : { std::optional<long long>(start), std::optional<long long>() }) {
        const auto found = AwaitFuture(m_funder->GetRedeemTxForHtlc(
            contract, m_terms.secret_hash.toStdString(),
            [](const std::string& input) { return GenHtlcSecretHashHex256(input); }, bound));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->hash, redeemed);
        // The scan yields a hash, so the full transaction is fetched to get at its input, from
        // which the secret is extracted.
        const auto transaction = CallOnWorker([&] {
            return m_ethereum.Observer()->SendRequest<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(
                found->hash);
        });
        std::string secret;
        ASSERT_TRUE(m_funder->ExtractRedeemSecret(transaction, secret));
        EXPECT_EQ(secret, m_secret);
    }

    // A scan bounded after the redeem finds nothing, and stops after the first window, which
    // already begins before the bound.
    const std::size_t requestsBefore = m_explorer.Requests().size();
    // The bound lies 1000 seconds past the newest block, so no transaction on the chain can
    // satisfy it.
    EXPECT_FALSE(AwaitFuture(m_funder->GetRedeemTxForHtlc(
        contract, m_terms.secret_hash.toStdString(),
        [](const std::string& input) { return GenHtlcSecretHashHex256(input); }, LatestBlockTime() + 1000)));
    const std::vector<std::string> requests = m_explorer.Requests();
    // Counts from the requests logged after requestsBefore. The trailing & in the pattern keeps
    // the txlistinternal requests out of the count.
    const auto lists = std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(requestsBefore), requests.end(),
        [](const std::string& request) { return request.find("action=txlist&") != std::string::npos; });
    EXPECT_EQ(lists, 1);
}

TEST_P(EthereumAccountHtlcPeerTest, RefundAfterTheLockTimePaysTheRefundAddress)
{
    const std::string contract = Fund();
    // The lock time is 3600 seconds past the block SetUp saw, so 3601 passes it by one. The shift
    // shows only in blocks mined afterwards, hence the evm_mine before the time is read again.
    m_node.Rpc("evm_increaseTime", { 3601 });
    m_node.Rpc("evm_mine");
    ASSERT_GT(LatestBlockTime(), m_lockTime);

    // Taken after the funding, so neither the locked Ether nor the funding fee enters the sum
    // below.
    const uint256_t funderBefore = m_node.GetBalance(m_funder->GetAddress());
    const auto refund = AwaitFuture(m_funder->BuildTransactionForRefund(contract, std::nullopt, std::nullopt));
    // Empty call data is what makes the call a refund; a redeem carries the 32 bytes of the
    // secret.
    EXPECT_TRUE(refund.transaction.data().empty());
    EXPECT_EQ(refund.transaction.gas(), EthereumAccount::EtherRefundGas);
    const std::string refunded = Send(*m_funder, refund);
    EXPECT_TRUE(AwaitFuture(m_funder->CheckTransactionSucceeded(refunded)));
    EXPECT_EQ(m_node.GetBalance(m_funder->GetAddress()), funderBefore + kLocked - FeePaid(refunded));
    EXPECT_EQ(m_node.GetBalance(contract), 0);

    // The terms read back from the funding transaction are the ones agreed.
    const auto funding = CallOnWorker([&] {
        return m_ethereum.Observer()->SendRequest<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(
            m_fundingHash);
    });
    HtlcConstructionData read;
    ASSERT_TRUE(m_funder->ExtractHtlcConstructionData(funding, read));
    // The amount is copied over from the agreed terms, so the comparison says nothing about it and
    // tests the other fields.
    read.amount = m_terms.amount;
    EXPECT_EQ(read, m_terms);
}

TEST_P(EthereumAccountHtlcPeerTest, ASecondPayoutMovesNothingAndIsNotCounted)
{
    // Past its lock time, so both payouts are open.
    m_lockTime = LatestBlockTime() - 1;
    // SetUp wrote the terms with a lock time in the future, so the text has to be replaced as
    // well; changing m_lockTime alone would not reach the contract.
    m_terms.lock_time = QString::fromStdString(LockTimeText(m_lockTime));
    std::string gone;
    // Runs both orders, since a redeem and a refund are open at once here and either may come
    // first. Each round funds a contract of its own.
    for (const bool redeemFirst : { true, false }) {
        SCOPED_TRACE(redeemFirst ? "redeem first" : "refund first");
        const std::string contract = Fund();
        gone = contract;
        const auto redeem = [&] {
            return Send(*m_redeemer,
                AwaitFuture(m_redeemer->BuildTransactionForRedeem(contract, m_secret, std::nullopt, std::nullopt)));
        };
        const auto refund = [&] {
            return Send(
                *m_funder, AwaitFuture(m_funder->BuildTransactionForRefund(contract, std::nullopt, std::nullopt)));
        };
        const std::string paid = redeemFirst ? redeem() : refund();
        ASSERT_TRUE(AwaitFuture(m_funder->CheckTransactionSucceeded(paid)));
        EXPECT_EQ(m_node.GetBalance(contract), 0);
        // The node answers "0x" for an address without code. This confirms that KeepsCode
        // describes the node correctly before the checks below rely on it.
        EXPECT_EQ(m_node.Rpc("eth_getCode", { contract, "latest" }) == "0x", !KeepsCode());

        // A contract that is gone takes the call and does nothing; one that keeps its code
        // refuses it. Either way nothing is left to pay.
        const std::string again = redeemFirst ? refund() : redeem();
        // A call to an address without code succeeds in the EVM, so on ganache the second payout
        // has status 0x1 although nothing ran. On anvil the code is still there and reverts,
        // giving 0x0.
        EXPECT_EQ(m_node.GetTransactionReceipt(again).value("status", ""), KeepsCode() ? "0x0" : "0x1");
        // The status alone would count the second payout on ganache. The first payout is asked
        // about again to show that a later call does not change its verdict.
        EXPECT_FALSE(AwaitFuture(m_funder->CheckTransactionSucceeded(again)));
        EXPECT_TRUE(AwaitFuture(m_funder->CheckTransactionSucceeded(paid)));
    }

    // A plain send to a contract that is gone is no payout and counts by its status.
    if (!KeepsCode()) {
        // Here gone holds the contract of the last round, refund first. The account must tell this
        // transfer of 0.5 Ether from a payout call to the same empty address, which it refuses to
        // count.
        const auto sent = AwaitFuture(m_funder->BuildTransactionForSend({ gone, "0.5", false, {}, {}, {}, {} }));
        ASSERT_FALSE(sent.error) << sent.error_message;
        EXPECT_TRUE(AwaitFuture(m_funder->CheckTransactionSucceeded(Send(*m_funder, sent.transaction_data))));
    }
}

TEST_P(EthereumAccountHtlcPeerTest, OnlyThePayoutThatEmptiedAFirstFormContractCounts)
{
    // Swaps stored before the pays-once form hold the first: under today's rules it keeps its
    // code once paid and logs a second payout that moves nothing.
    m_lockTime = LatestBlockTime() - 1;
    m_terms.lock_time = QString::fromStdString(LockTimeText(m_lockTime));
    // A separate ganache account creates the contract from the first form's code directly, because
    // Fund expects the 362 bytes of the form that the account builds by default.
    GanacheSigner creator(m_node, Ganache::AccountSecret(4));
    const json created = creator.Receipt(creator.Create(
        kalvren::ethereum::FillEtherHtlcContract(m_terms, HtlcForm::First), EthereumAccount::EtherFundGas, kLocked));
    ASSERT_EQ(created.value("status", ""), "0x1");
    const std::string contract = created.value("contractAddress", "");

    const std::string redeemed = Send(*m_redeemer,
        AwaitFuture(m_redeemer->BuildTransactionForRedeem(contract, m_secret, std::nullopt, std::nullopt)));
    // The funder's account judges a transaction that the redeemer sent, so the check does not
    // depend on who the sender is.
    EXPECT_TRUE(AwaitFuture(m_funder->CheckTransactionSucceeded(redeemed)));
    const std::string refunded
        = Send(*m_funder, AwaitFuture(m_funder->BuildTransactionForRefund(contract, std::nullopt, std::nullopt)));
    const json receipt = m_node.GetTransactionReceipt(refunded);
    EXPECT_EQ(receipt.value("status", ""), "0x1");
    // The second payout has status 0x1 on both nodes, but for different reasons: on anvil the kept
    // code runs and logs, on ganache there is no code left to log anything. Neither the status nor
    // the log can therefore prove a payout.
    EXPECT_EQ(receipt.at("logs").size(), KeepsCode() ? 1u : 0u) << receipt.dump();
    EXPECT_FALSE(AwaitFuture(m_funder->CheckTransactionSucceeded(refunded)));
    EXPECT_TRUE(AwaitFuture(m_funder->CheckTransactionSucceeded(redeemed)));
}

TEST_P(EthereumAccountHtlcPeerTest, AReportedRedeemCountsByWhatTheHtlcPaidNotByItsLog)
{
    // A peer may redeem our HTLC through a contract of its own, so that the HTLC's log is all
    // that shows it. A first-form HTLC that keeps its code logs a second redeem that pays nothing.
    GanacheSigner stranger(m_node, Ganache::AccountSecret(5));
    // The contract is created with the lock time SetUp chose, still in the future; a redeem does
    // not have to wait for it.
    const json created = stranger.Receipt(stranger.Create(
        kalvren::ethereum::FillEtherHtlcContract(m_terms, HtlcForm::First), EthereumAccount::EtherFundGas, kLocked));
    ASSERT_EQ(created.value("status", ""), "0x1");
    const std::string contract = created.value("contractAddress", "");
    // The relay is a contract that passes its call on to the HTLC. It gets twice the redeem gas
    // because the same limit must cover its own work and the inner call.
    const json relay = stranger.Receipt(
        stranger.Create(kalvren::test::ForwardingContractCode(contract), EthereumAccount::EtherRedeemGas * 2));
    ASSERT_EQ(relay.value("status", ""), "0x1");
    const std::string forwarder = relay.value("contractAddress", "");
    const auto redeemThroughRelay = [&] {
        return stranger.Call(forwarder, "0x" + m_secret, EthereumAccount::EtherRedeemGas * 2);
    };

    const std::string paid = redeemThroughRelay();
    // The cases below take this first redeem as the one that paid, so the test stops here if the
    // Ether has not left the HTLC.
    ASSERT_EQ(m_node.GetBalance(contract), 0) << "the redeem through the relay paid out";
    const std::string again = redeemThroughRelay();
    const json againReceipt = m_node.GetTransactionReceipt(again);
    EXPECT_EQ(againReceipt.value("status", ""), "0x1");
    EXPECT_EQ(againReceipt.at("logs").size(), KeepsCode() ? 1u : 0u) << "a kept contract logs the empty redeem";

    // The answer depends on the transaction and the contract together. The paying redeem was
    // addressed to the forwarder, yet it does not count for the forwarder, as the Ether came out
    // of the HTLC. The creation names the right contract but moves Ether in, not out. The
    // upper-case address shows that the letter case of the hex digits does not matter.
    kalvren::test::ExpectRedeemsPaid(*m_funder, {
        { "the redeem that paid, through the relay", paid, contract, true },
        { "the same, the contract in upper case", paid, "0x" + kalvren::utils::StdStringToUpper(contract.substr(2)), true },
        { "a redeem that logs but pays nothing", again, contract, false },
        { "the paying redeem, asked of another contract", paid, forwarder, false },
        { "the contract's creation", created.value("transactionHash", ""), contract, false },
    });
}

TEST_P(EthereumAccountHtlcPeerTest, TheHtlcIsCreatedInTheFormTheSwapAgreedOn)
{
    // A swap stored before the pays-once form agreed on the first: its peer verifies that code.
    const std::string first = kalvren::ethereum::FillEtherHtlcContract(m_terms, HtlcForm::First);
    // The agreed code goes in as the last argument and must come out unchanged as the creation
    // data.
    const auto funding = AwaitFuture(m_funder->BuildTransactionForFund(m_terms, std::nullopt, std::nullopt, first));
    EXPECT_EQ(HexOf(funding.transaction.data()), first);
    HtlcConstructionData later = m_terms;
    // Still eight hex digits, so the terms pass the format check. The refusal comes from comparing
    // them with the code, which was filled with the earlier lock time.
    later.lock_time = QStringLiteral("7fffffff");
    ExpectThrowWithText<std::runtime_error>(
        [&] { AwaitFuture(m_funder->BuildTransactionForFund(later, std::nullopt, std::nullopt, first)); },
        "HTLC code does not match its terms");
}

TEST_P(EthereumAccountHtlcPeerTest, MalformedStepsAreRefused)
{
    struct Case {
        const char* name;
        std::function<void()> build;
        std::string error;
    };
    // Well formed but with nothing deployed behind it, which is enough because the secret is
    // refused while the transaction is being built.
    const std::string contract = "0x" + std::string(40, 'c');
    // Spoils a copy, so m_terms stays valid for the cases that follow and each case has a single
    // thing wrong with it.
    const auto fundWith = [this](const std::function<void(HtlcConstructionData&)>& spoil) {
        HtlcConstructionData terms = m_terms;
        spoil(terms);
        AwaitFuture(m_funder->BuildTransactionForFund(terms, std::nullopt, std::nullopt));
    };
    // The lambdas only run in the loop below. The decimal lock time has ten digits where the terms
    // need eight hex digits, and the redeem address must come without the 0x that the account's
    // own addresses carry.
    const std::vector<Case> cases = {
        { "redeem address with 0x",
            [&] { fundWith([](HtlcConstructionData& t) { t.redeem_address.prepend(QStringLiteral("0x")); }); },
            "Invalid HTLC construction data: redeem_address" },
        { "lock time in decimal",
            [&] { fundWith([](HtlcConstructionData& t) { t.lock_time = QStringLiteral("1700000000"); }); },
            "Invalid HTLC construction data: lock_time" },
        { "negative amount", [&] { fundWith([](HtlcConstructionData& t) { t.amount = QStringLiteral("-1"); }); },
            "wei amount is not a number" },
        { "amount with an exponent",
            [&] { fundWith([](HtlcConstructionData& t) { t.amount = QStringLiteral("1e30"); }); },
            "wei amount is not a number" },
        { "short secret",
            [&] {
                // Dropping the first character leaves 63 hex digits, half a byte short of the 32
                // bytes.
                AwaitFuture(
                    m_redeemer->BuildTransactionForRedeem(contract, m_secret.substr(1), std::nullopt, std::nullopt));
            },
            "Invalid HTLC secret" },
        { "empty secret, which would be a refund call",
            [&] { AwaitFuture(m_redeemer->BuildTransactionForRedeem(contract, "", std::nullopt, std::nullopt)); },
            "Invalid HTLC secret" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectThrowWithText<std::runtime_error>(c.build, c.error);
    }
    // Kept out of the table because a missing amount surfaces as std::bad_optional_access, which
    // is not a std::runtime_error and has no message of the account's own to compare.
    HtlcConstructionData noAmount = m_terms;
    noAmount.amount.reset();
    EXPECT_THROW(
        AwaitFuture(m_funder->BuildTransactionForFund(noAmount, std::nullopt, std::nullopt)), std::bad_optional_access);
}

} // namespace ethereum_account_htlc_peer_test
