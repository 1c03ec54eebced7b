#include "accounts/ERC20Account.h"

#include "accounts/aleth/CommonData.h"
#include "cache/GlobalCache.h"
#include "crypto/Hashes.h"
#include "currency/AmountText.h"
#include "currency/CurrencyCatalogue.h"
#include "ethereum/Erc20HtlcTemplate.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestTransactionByHash.h"
#include "keys/KeyGenerator.h"
#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"
#include "support/ForwardingContract.h"
#include "support/GanacheSigner.h"
#include "support/ReportedRedeems.h"
#include "support/TestToken.h"

#include <gtest/gtest.h>

#include <memory>
#include <iomanip>
#include <sstream>
#include <set>
#include <string>
#include <vector>

// The token account against ganache with our own token at the registry's test-network USDT
// address (gas price pinned at 1 gwei, so the estimate is exactly 3 gwei): balances and fees as
// the node holds them, token sends, and the token HTLC deployed and funded by the account.
namespace erc20_account_peer_test {

using kalvren::ERC20Account;
using kalvren::core::api::Balance;
using kalvren::core::api::HtlcConstructionData;
using kalvren::core::cache::GlobalCache;
using kalvren::ethereum::HtlcForm;
using kalvren::test::AwaitFuture;
using kalvren::test::CallOnWorker;
using kalvren::test::EthereumTestStack;
using kalvren::test::Ganache;
using kalvren::test::EthereumNode;
using kalvren::test::GanacheOptions;
using kalvren::test::GanacheSigner;
using kalvren::test::SpinUntil;
using kalvren::test::TestToken;
using nlohmann::json;
using namespace std::chrono_literals;

std::string HexOf(const dev::bytes& bytes) { return dev::toHex(bytes.begin(), bytes.end()); }

const uint256_t kEstimate = 3 * uint256_t(Ganache::kGasPrice);
const std::string kSecret = std::string(62, '0') + "2a";

std::string HexQuantity(const uint256_t& value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

class ERC20AccountPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ERC20Account::RegisterMetaTypes(); }

    explicit ERC20AccountPeerTest(const GanacheOptions& options = {})
        : m_ethereum(options)
    {
        m_ethereum.MakeObserver(kalvren::ethereum::EthereumObserverTiming());
        m_account = std::make_unique<ERC20Account>(*kalvren::core::GetCurrencyUnitFromCode("USDT"), true,
            m_ethereum.Observer(), m_token.Address(), m_ethereum.Pool());
    }

    void SetUp() override
    {
        // A wallet of its own for each test, since the nonces this process used stay taken a while.
        static std::uint8_t wallet = 0xa0;
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, ++wallet)));
        ASSERT_TRUE(m_ethereum.StartObserver());
        GlobalCache::SetValue(QVariant(), "Account", "ETH", "ERC20", "Balance");
        m_node.SetBalance(Address(), uint256_t("1000000000000000000"));
    }

    ERC20Account& Account() { return *m_account; }
    std::string Address() { return Account().GetAddress(); }

    ERC20Account::SendBuildResult BuildSend(const std::string& destination, const std::string& amount)
    {
        ERC20Account::SendBuildParams params;
        params.destination = destination;
        params.amount = amount;
        return AwaitFuture(Account().BuildTransactionForSend(params));
    }

    // Broadcasts through the account; the mined receipt.
    json SendAndMine(const ERC20Account::TransactionData& data)
    {
        const std::string hash = AwaitFuture(Account().SendTransaction(data.transaction));
        json receipt;
        EXPECT_TRUE(SpinUntil([&] { return !(receipt = m_node.GetTransactionReceipt(hash)).is_null(); }, 10s));
        return receipt;
    }

    // The terms of an HTLC of `amountHex` base units for `redeemer`, refunded to the account
    // `lockDelay` seconds after the latest block's time.
    HtlcConstructionData Terms(const std::string& redeemer, const std::string& amountHex, std::int64_t lockDelay = 3600)
    {
        const std::int64_t now = std::stoll(
            m_node.Rpc("eth_getBlockByNumber", { "latest", false })["timestamp"].get<std::string>(), nullptr, 16);
        std::ostringstream lockTime;
        lockTime << std::hex << std::setw(8) << std::setfill('0') << now + lockDelay;
        const auto digest = kalvren::crypto::Sha256(dev::fromHex(kSecret, dev::WhenError::Raise));
        return HtlcConstructionData(Account().GetHtlcCompatibleAddress(), redeemer.substr(2), lockTime.str(),
            dev::toHex(digest.begin(), digest.end()), std::string(64 - amountHex.size(), '0') + amountHex);
    }

    // Deploys through the account an HTLC of `amountHex` base units for `redeemer`, refunded to
    // the account an hour from now; the contract address.
    std::string Deploy(const std::string& redeemer, const std::string& amountHex)
    {
        const json deployed = SendAndMine(
            AwaitFuture(Account().BuildTransactionForDeploy(Terms(redeemer, amountHex), std::nullopt, std::nullopt)));
        EXPECT_EQ(deployed.value("status", ""), "0x1");
        return deployed.value("contractAddress", "");
    }

    std::string Failure(std::future<ERC20Account::TransactionData> future)
    {
        try {
            AwaitFuture(std::move(future));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }

    EthereumTestStack m_ethereum;
    Ganache& m_node = m_ethereum.Node();
    TestToken m_token { m_node };
    std::unique_ptr<ERC20Account> m_account;
};

TEST_F(ERC20AccountPeerTest, BalanceIsTheTokenBalanceAndFeesAreInEther)
{
    m_token.SetBalance(Address(), 12345678);
    Balance announced;
    QObject::connect(&Account(), &ERC20Account::BalanceUpdated, [&](const Balance& balance) { announced = balance; });

    const Balance balance = AwaitFuture(Account().UpdateBalance());
    EXPECT_EQ(balance.confirmed, 0);
    EXPECT_EQ(balance.unconfirmed, 12345678);
    EXPECT_EQ(GlobalCache::GetValue("Account", "ETH", "ERC20", "Balance").value<Balance>(), balance);
    ASSERT_TRUE(SpinUntil([&] { return announced == balance; }, 5s));

    const kalvren::core::FeeInfo fee = AwaitFuture(Account().UpdateNetworkFee());
    EXPECT_EQ(fee.GetCurrencyUnit().code, "USDT");
    EXPECT_EQ(fee.GetEstimateFee(), kEstimate);
    EXPECT_EQ(fee.GetDeployFee(), kEstimate * 167800);
    EXPECT_EQ(fee.GetFundFee(), kEstimate * 200000);
    EXPECT_EQ(fee.GetRefundFee(), kEstimate * 100000);
    EXPECT_EQ(fee.GetRedeemFee(), kEstimate * 100000);
    EXPECT_EQ(fee.GetStandardTxFee(), kEstimate * 21000);
    // In Ether, with Ether's decimals: 167800 × 3 gwei.
    EXPECT_EQ(fee.DeployFeeToString(-1), "0.0005034");
    EXPECT_EQ(GlobalCache::GetValue("Account", "ETH", "ERC20", "NetworkFee").value<kalvren::core::FeeInfo>().GetFundFee(),
        kEstimate * 200000);
}

TEST_F(ERC20AccountPeerTest, ASendMovesTokensAndCostsEtherWithinTheFeeShown)
{
    m_token.SetBalance(Address(), 2500000);
    const std::string recipient = Ganache::AccountAddress(1);
    const uint256_t etherBefore = m_node.GetBalance(Address());

    const auto result = BuildSend(recipient, "1.5");
    ASSERT_FALSE(result.error) << result.error_message;
    EXPECT_EQ(result.transaction_data.amount, 1500000);
    EXPECT_EQ(result.transaction_data.total, 1500000);
    EXPECT_EQ(result.transaction_data.fee, kEstimate * 100000);
    // What the build fetched stays out of the parameters handed back.
    EXPECT_FALSE(result.params.balance.has_value());
    EXPECT_FALSE(result.params.network_fee.has_value());
    EXPECT_FALSE(result.params.nonce_unconfirmed.has_value());

    const json receipt = SendAndMine(result.transaction_data);
    EXPECT_EQ(receipt.value("status", ""), "0x1");
    EXPECT_EQ(receipt.value("to", ""), m_token.Address());
    EXPECT_EQ(m_token.BalanceOf(recipient), 1500000);
    EXPECT_EQ(m_token.BalanceOf(Address()), 1000000);
    const uint256_t paid = etherBefore - m_node.GetBalance(Address());
    EXPECT_EQ(paid, uint256_t(receipt["gasUsed"].get<std::string>()) * kEstimate);
    EXPECT_LE(paid, result.transaction_data.fee);
}

// Fault: amounts scaled by a fixed six decimals, or by the decimals of another unit, move a
// million times too much or too little of a token whose decimals are 0 or 18.
TEST_F(ERC20AccountPeerTest, TokensWithNoAndWithEighteenDecimalsMoveExactlyTheAmountTyped)
{
    const std::string recipient = Ganache::AccountAddress(2);
    const uint256_t eighteen("1000000000000000000");
    const struct {
        int decimals;
        uint256_t scale;
        uint256_t balance;
        std::string balanceText;
        std::string sent;
        uint256_t sentUnits;
        // Below one base unit, and one base unit above the balance.
        std::string tooSmall;
        std::string tooLarge;
    } cases[] = {
        { 0, 1, 5, "5", "3", 3, "0.9", "6" },
        { 18, eighteen, 2 * eighteen + 1, "2.000000000000000001", "1.000000000000000001", eighteen + 1,
            "0.0000000000000000009", "2.000000000000000002" },
    };
    uint256_t received = m_token.BalanceOf(recipient);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decimals);
        kalvren::core::api::CurrencyUnit unit = *kalvren::core::GetCurrencyUnitFromCode("USDT");
        unit.decimals = c.decimals;
        unit.scale = c.scale;
        ERC20Account account(unit, true, m_ethereum.Observer(), m_token.Address(), m_ethereum.Pool());
        m_token.SetBalance(Address(), c.balance);

        const Balance balance = AwaitFuture(account.UpdateBalance());
        EXPECT_EQ(balance.unconfirmed, c.balance);
        EXPECT_EQ(kalvren::core::FormatAmount(uint256_t(balance.unconfirmed), unit, -1), c.balanceText);

        const auto build = [&](const std::string& amount) {
            ERC20Account::SendBuildParams params;
            params.destination = recipient;
            params.amount = amount;
            return AwaitFuture(account.BuildTransactionForSend(params));
        };
        EXPECT_EQ(build(c.tooSmall).error_message, "amount is zero");
        EXPECT_EQ(build(c.tooLarge).error_message, "insufficient funds");

        const auto result = build(c.sent);
        ASSERT_FALSE(result.error) << result.error_message;
        EXPECT_EQ(result.transaction_data.amount, c.sentUnits);
        const std::string hash = AwaitFuture(account.SendTransaction(result.transaction_data.transaction));
        json receipt;
        ASSERT_TRUE(SpinUntil([&] { return !(receipt = m_node.GetTransactionReceipt(hash)).is_null(); }, 10s));
        EXPECT_EQ(receipt.value("status", ""), "0x1");
        received += c.sentUnits;
        EXPECT_EQ(m_token.BalanceOf(recipient), received);
        EXPECT_EQ(m_token.BalanceOf(Address()), c.balance - c.sentUnits);
    }
}

TEST_F(ERC20AccountPeerTest, SendsOutsideTheBalanceOrToAMalformedAddressAreRefused)
{
    m_token.SetBalance(Address(), 1000000);
    const std::string recipient = Ganache::AccountAddress(1);
    struct Case {
        std::string destination;
        std::string amount;
        const char* error;
    };
    const Case cases[] = {
        { recipient, "1", "" },
        { recipient, "1.000001", "insufficient funds" },
        { recipient, "0", "amount is zero" },
        { recipient, "0.0000001", "amount is zero" },
        { recipient, "-1", "amount is not a number" },
        { recipient, "1e3", "amount is not a number" },
        { "0X" + recipient.substr(2), "1", "invalid address" },
        { recipient.substr(0, 41), "1", "invalid address" },
        { recipient + "0", "1", "invalid address" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.destination + " " + test.amount);
        const auto result = BuildSend(test.destination, test.amount);
        EXPECT_EQ(result.error, *test.error != '\0');
        EXPECT_EQ(result.error_message, test.error);
    }

    ERC20Account::SendBuildParams overdrawn;
    overdrawn.destination = recipient;
    overdrawn.amount = "0.000001";
    overdrawn.balance = Balance { 0, -1 };
    EXPECT_EQ(AwaitFuture(Account().BuildTransactionForSend(overdrawn)).error_message, "insufficient funds");
}

TEST_F(ERC20AccountPeerTest, TheAccountDeploysAndFundsItsHtlcAndTheFundReadsBack)
{
    m_token.SetBalance(Address(), 5000000);
    GanacheSigner redeemer(m_node, Ganache::AccountSecret(1));
    const std::string contract = Deploy(redeemer.Address(), "2dc6c0");

    const std::string forTwo = Deploy(redeemer.Address(), "1e8480");

    int fees = 0;
    QObject::connect(&Account(), &ERC20Account::NetworkFeeUpdated, [&] { ++fees; });
    struct Refusal {
        std::string amount;
        std::string contract;
        const char* error;
    };
    // Tokens sent anywhere but an HTLC of this token for exactly the amount would be stuck.
    const Refusal refusals[] = {
        { "0", contract, "Build transaction failed as ERC20 amount is zero" },
        { "5.000001", contract, "Build transaction failed for ERC20 due to insufficient funds" },
        { "3", Ganache::AccountAddress(3), "ERC20 HTLC contract not found" },
        { "3", m_token.Address(), "ERC20 HTLC contract not found" },
        { "3", forTwo, "ERC20 HTLC contract is for another amount" },
        { "2.999999", contract, "ERC20 HTLC contract is for another amount" },
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.amount + " to " + refusal.contract);
        auto build = Account().BuildTransactionForFund(refusal.amount, refusal.contract, std::nullopt, std::nullopt);
        EXPECT_EQ(Failure(std::move(build)), refusal.error);
    }
    const auto fund = AwaitFuture(
        Account().BuildTransactionForFund("3", contract, std::nullopt, uint256_t(4) * Ganache::kGasPrice));
    EXPECT_EQ(fund.fee, 200000 * uint256_t(4) * Ganache::kGasPrice);
    EXPECT_EQ(fund.amount, 3000000);
    // The refused builds took no nonce.
    EXPECT_EQ(HexQuantity(fund.transaction.nonce()), m_node.Rpc("eth_getTransactionCount", { Address(), "pending" }));
    // Every fund refreshes the fee record, a given gas price or not.
    EXPECT_TRUE(SpinUntil([&] { return fees == 7; }, 5s));

    const json funded = SendAndMine(fund);
    ASSERT_EQ(funded.value("status", ""), "0x1");
    EXPECT_EQ(m_token.BalanceOf(contract), 3000000);

    const auto transaction = CallOnWorker([&] {
        return m_ethereum.Observer()
            ->SendRequest<kalvren::web3::EthGetTransactionByHash, kalvren::web3::RequestTransactionByHash>(
                funded.value("transactionHash", ""));
    });
    std::string to;
    uint256_t amount;
    ASSERT_TRUE(Account().ExtractAddressAndAmountFromTransfer(transaction, to, amount));
    EXPECT_EQ(to, contract);
    EXPECT_EQ(amount, 3000000);

    // The contract pays the redeemer the locked tokens, and is gone: no more tokens go there.
    EXPECT_EQ(redeemer.Receipt(redeemer.Call(contract, kSecret, 100000)).value("status", ""), "0x1");
    EXPECT_EQ(m_token.BalanceOf(redeemer.Address()), 3000000);
    EXPECT_EQ(Failure(Account().BuildTransactionForFund("2", contract, std::nullopt, std::nullopt)),
        "ERC20 HTLC contract not found");
}

TEST_F(ERC20AccountPeerTest, TheHtlcIsDeployedInTheFormTheSwapAgreedOn)
{
    // A swap stored before the pays-once form agreed on the first: its peer verifies that code.
    const HtlcConstructionData terms = Terms(Ganache::AccountAddress(1), "2dc6c0");
    const std::string first = kalvren::ethereum::FillErc20HtlcTemplate(terms, m_token.Address(), HtlcForm::First);
    const auto deployFirst = AwaitFuture(Account().BuildTransactionForDeploy(terms, std::nullopt, std::nullopt, first));
    EXPECT_EQ(HexOf(deployFirst.transaction.data()), first);
    const auto deploy = AwaitFuture(Account().BuildTransactionForDeploy(terms, std::nullopt, std::nullopt));
    EXPECT_EQ(HexOf(deploy.transaction.data()), kalvren::ethereum::FillErc20HtlcTemplate(terms, m_token.Address()));

    // Code of other terms, or of no HTLC, is never deployed in their place.
    HtlcConstructionData later = terms;
    later.lock_time = "7fffffff";
    EXPECT_EQ(Failure(Account().BuildTransactionForDeploy(later, std::nullopt, std::nullopt, first)),
        "HTLC code does not match its terms");
    EXPECT_EQ(Failure(Account().BuildTransactionForDeploy(terms, std::nullopt, std::nullopt, "6000")),
        "HTLC code does not match its terms");
}

TEST_F(ERC20AccountPeerTest, OnlyASucceededTransferOfTheTokenToTheContractCountsAsFunding)
{
    m_token.SetBalance(Address(), 5000000);
    GanacheSigner payer(m_node, Ganache::AccountSecret(2));
    m_token.SetBalance(payer.Address(), 1000000);
    const std::string contract = Deploy(Ganache::AccountAddress(1), "f4240");
    const auto verify = [&](const std::string& hash, const std::string& amount) {
        return AwaitFuture(Account().VerifyFundTransaction(hash, contract, amount));
    };

    // An approval, a transfer-shaped call of some other address, a succeeded transfer of another
    // token, a reverted transfer, a transfer elsewhere: none moves this token into the contract.
    TestToken otherToken = m_token.CopyAt("0x" + std::string(38, '0') + "7e");
    otherToken.SetBalance(payer.Address(), 1000000);
    const std::string approve = payer.Call(m_token.Address(), TestToken::ApproveCallData(contract, 1000000), 100000);
    const std::string elsewhere = payer.Call(Ganache::AccountAddress(3), TestToken::TransferCallData(contract, 1000000), 100000);
    const std::string otherTokens
        = payer.Call(otherToken.Address(), TestToken::TransferCallData(contract, 1000000), 100000);
    ASSERT_EQ(payer.Receipt(otherTokens).value("status", ""), "0x1");
    ASSERT_EQ(otherToken.BalanceOf(contract), 1000000);
    const std::string reverted = payer.Call(m_token.Address(), TestToken::TransferCallData(contract, 1000001), 100000);
    ASSERT_EQ(payer.Receipt(reverted).value("status", ""), "0x0");
    const std::string other = payer.Call(m_token.Address(), TestToken::TransferCallData(Ganache::AccountAddress(4), 1000000), 100000);
    // The other token's coins in the contract let no payout be built.
    EXPECT_EQ(Failure(Account().BuildTransactionForRedeem(contract, kSecret, std::nullopt, std::nullopt)),
        "ERC20 HTLC contract is not funded");
    // Not even while the contract happens to hold the amount of this token.
    m_token.SetBalance(contract, 1000000);
    for (const std::string& hash : { approve, elsewhere, otherTokens, reverted, other })
        EXPECT_FALSE(verify(hash, "1")) << hash;
    m_token.SetBalance(contract, 0);

    const json funded
        = SendAndMine(AwaitFuture(Account().BuildTransactionForFund("1", contract, std::nullopt, std::nullopt)));
    const std::string hash = funded.value("transactionHash", "");
    EXPECT_TRUE(verify(hash, "1"));
    EXPECT_FALSE(verify(hash, "0.999999"));
    EXPECT_FALSE(AwaitFuture(Account().VerifyFundTransaction(hash, Ganache::AccountAddress(4), "1")));

    // Tokens that left the contract again no longer fund it.
    GanacheSigner redeemer(m_node, Ganache::AccountSecret(1));
    ASSERT_EQ(redeemer.Receipt(redeemer.Call(contract, kSecret, 100000)).value("status", ""), "0x1");
    EXPECT_FALSE(verify(hash, "1"));
}

GanacheOptions OnNode(EthereumNode node)
{
    GanacheOptions options;
    options.node = node;
    return options;
}

std::string NodeName(const ::testing::TestParamInfo<EthereumNode>& info)
{
    return info.param == EthereumNode::Anvil ? "Anvil" : "Ganache";
}

// Two wallets in one process: the key generator holds one at a time, and the account takes its
// key from it at each build, so the test switches between builds. Each test runs on ganache
// (older rules: a self-destructed contract is gone) and on anvil (today's: it keeps its code).
class ERC20AccountHtlcPeerTest : public ERC20AccountPeerTest, public ::testing::WithParamInterface<EthereumNode> {
protected:
    ERC20AccountHtlcPeerTest()
        : ERC20AccountPeerTest(OnNode(GetParam()))
    {
    }

    void SetUp() override
    {
        ERC20AccountPeerTest::SetUp();
        // Wallets of their own for each test, as the nonces this process used stay taken a while.
        static std::uint8_t wallets = 0xc0;
        m_redeemerWallet = wallets++;
        m_refunderWallet = wallets++;
        UseWallet(m_redeemerWallet);
        m_redeemer = Address();
        UseWallet(m_refunderWallet);
        m_refunder = Address();
        for (const std::string& wallet : { m_redeemer, m_refunder })
            m_node.SetBalance(wallet, uint256_t("1000000000000000000"));
        m_token.SetBalance(m_refunder, 5000000);
    }

    bool KeepsCode() const { return GetParam() == EthereumNode::Anvil; }

    void UseWallet(std::uint8_t wallet)
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, wallet)));
    }

    // Funded by the refunder's wallet with 3 tokens for the redeemer's.
    void Fund(const std::string& contract)
    {
        EXPECT_EQ(SendAndMine(AwaitFuture(Account().BuildTransactionForFund("3", contract, std::nullopt, std::nullopt)))
                      .value("status", ""),
            "0x1");
    }

    // Deployed by the account and funded by the refunder's wallet: 3 tokens for the redeemer's.
    std::string FundedHtlc()
    {
        const std::string contract = Deploy(m_redeemer, "2dc6c0");
        Fund(contract);
        return contract;
    }

    // The same in the given form, its lock time `lockDelay` seconds from the latest block's time,
    // created by a signer outside the account.
    std::string FundedHtlc(HtlcForm form, std::int64_t lockDelay)
    {
        GanacheSigner creator(m_node, Ganache::AccountSecret(4));
        const json created = creator.Receipt(creator.Create(
            kalvren::ethereum::FillErc20HtlcTemplate(Terms(m_redeemer, "2dc6c0", lockDelay), m_token.Address(), form),
            ERC20Account::ERC20DeployGas));
        EXPECT_EQ(created.value("status", ""), "0x1");
        const std::string contract = created.value("contractAddress", "");
        Fund(contract);
        return contract;
    }

    std::string Code(const std::string& contract)
    {
        return m_node.Rpc("eth_getCode", { contract, "latest" }).get<std::string>();
    }

    bool Succeeded(const std::string& hash) { return AwaitFuture(Account().CheckTransactionSucceeded(hash)); }

    std::uint8_t m_refunderWallet = 0;
    std::uint8_t m_redeemerWallet = 0;
    std::string m_refunder;
    std::string m_redeemer;
};

INSTANTIATE_TEST_SUITE_P(Nodes, ERC20AccountHtlcPeerTest, ::testing::Values(EthereumNode::Ganache, EthereumNode::Anvil),
    NodeName);

TEST_P(ERC20AccountHtlcPeerTest, TheOtherWalletRedeemsTheFundedContract)
{
    const std::string contract = FundedHtlc();
    UseWallet(m_redeemerWallet);
    const json redeemed
        = SendAndMine(AwaitFuture(Account().BuildTransactionForRedeem(contract, kSecret, std::nullopt, std::nullopt)));
    EXPECT_EQ(redeemed.value("from", ""), m_redeemer);
    EXPECT_TRUE(Succeeded(redeemed.value("transactionHash", "")));
    EXPECT_EQ(m_token.BalanceOf(m_redeemer), 3000000);
    EXPECT_EQ(m_token.BalanceOf(contract), 0);

    // The contract is gone, or keeps its code and holds nothing: neither side builds another
    // payout from it.
    const std::string refusal = KeepsCode() ? "ERC20 HTLC contract is not funded" : "ERC20 HTLC contract not found";
    EXPECT_EQ(Failure(Account().BuildTransactionForRedeem(contract, kSecret, std::nullopt, std::nullopt)), refusal);
    UseWallet(m_refunderWallet);
    EXPECT_EQ(Failure(Account().BuildTransactionForRefund(contract, std::nullopt, std::nullopt)), refusal);

    // Sent past the account anyway, a payout of the paid contract moves nothing: it succeeds
    // on a contract that is gone, and is refused by one that keeps its code. It is not done.
    GanacheSigner outsider(m_node, Ganache::AccountSecret(5));
    for (const std::string& callData : { kSecret, std::string() }) {
        const std::string late = outsider.Call(contract, callData, 100000);
        EXPECT_EQ(outsider.Receipt(late).value("status", ""), KeepsCode() ? "0x0" : "0x1");
        EXPECT_FALSE(Succeeded(late)) << "call data " << callData;
    }
    EXPECT_EQ(m_token.BalanceOf(m_redeemer), 3000000);
}

TEST_P(ERC20AccountHtlcPeerTest, TheFunderRefundsAfterTheLockTime)
{
    const std::string contract = FundedHtlc();
    EXPECT_EQ(m_token.BalanceOf(m_refunder), 2000000);
    const json early
        = SendAndMine(AwaitFuture(Account().BuildTransactionForRefund(contract, std::nullopt, std::nullopt)));
    EXPECT_FALSE(Succeeded(early.value("transactionHash", "")));

    m_node.Rpc("evm_increaseTime", { 3601 });
    m_node.Rpc("evm_mine");
    const json refunded
        = SendAndMine(AwaitFuture(Account().BuildTransactionForRefund(contract, std::nullopt, std::nullopt)));
    EXPECT_TRUE(Succeeded(refunded.value("transactionHash", "")));
    EXPECT_EQ(m_token.BalanceOf(m_refunder), 5000000);
}

TEST_P(ERC20AccountHtlcPeerTest, APayoutOfAContractShortOfItsAmountIsRefusedBeforeItIsSent)
{
    const std::string unfunded = Deploy(m_redeemer, "2dc6c0");
    const std::string nonce = m_node.Rpc("eth_getTransactionCount", { m_refunder, "latest" }).get<std::string>();
    EXPECT_EQ(Failure(Account().BuildTransactionForRefund(unfunded, std::nullopt, std::nullopt)),
        "ERC20 HTLC contract is not funded");
    EXPECT_EQ(m_node.Rpc("eth_getTransactionCount", { m_refunder, "latest" }), nonce);
    UseWallet(m_redeemerWallet);
    for (const uint256_t& held : { uint256_t(0), uint256_t(2999999) }) {
        m_token.SetBalance(unfunded, held);
        EXPECT_EQ(Failure(Account().BuildTransactionForRedeem(unfunded, kSecret, std::nullopt, std::nullopt)),
            "ERC20 HTLC contract is not funded")
            << held;
    }
    // Neither a plain address nor another contract is taken for an HTLC.
    EXPECT_EQ(Failure(Account().BuildTransactionForRedeem(m_refunder, kSecret, std::nullopt, std::nullopt)),
        "ERC20 HTLC contract not found");
    EXPECT_EQ(Failure(Account().BuildTransactionForRedeem(m_token.Address(), kSecret, std::nullopt, std::nullopt)),
        "ERC20 HTLC contract not found");

    // Sent past the account anyway, a payout of a contract short of its amount reverts and
    // leaves it as it was; the first form reported success for a payout of nothing and was
    // gone. Neither counts as done.
    GanacheSigner outsider(m_node, Ganache::AccountSecret(5));
    const std::string shortPayout = outsider.Call(unfunded, kSecret, 100000);
    EXPECT_EQ(outsider.Receipt(shortPayout).value("status", ""), "0x0");
    EXPECT_FALSE(Succeeded(shortPayout));
    EXPECT_EQ(m_token.BalanceOf(unfunded), 2999999);
    EXPECT_NE(Code(unfunded), "0x");

    UseWallet(m_refunderWallet);
    const std::string first = FundedHtlc(HtlcForm::First, 3600);
    m_token.SetBalance(first, 0);
    const std::string emptyPayout = outsider.Call(first, kSecret, 100000);
    EXPECT_EQ(outsider.Receipt(emptyPayout).value("status", ""), "0x1");
    EXPECT_FALSE(Succeeded(emptyPayout));
    EXPECT_EQ(m_token.BalanceOf(m_redeemer), 0);
    EXPECT_EQ(m_node.Rpc("eth_getTransactionCount", { m_redeemer, "latest" }), "0x0");
}

TEST_P(ERC20AccountHtlcPeerTest, AnyGasLimitPaysThePayeeInFullOrLeavesTheHtlcAsItWas)
{
    // Whoever sends a payout picks its gas limit: the first form gave the token's transfer
    // what was left minus 100,000 and ignored its failure, so around 125,000–135,000 it
    // self-destructed with the tokens still in it. From the least that runs the call up past
    // the wallet's own limit, in both directions, a payout pays in full or reverts.
    GanacheSigner outsider(m_node, Ganache::AccountSecret(5));
    m_token.SetBalance(m_refunder, 1000000000);
    const std::set<std::uint32_t> limits = { 25000, 50000, 70000, 90000, ERC20Account::ERC20RedeemGas,
        ERC20Account::ERC20RefundGas, 110000, 120000, 125000, 130000, 135000, 140000, 200000 };
    int paid = 0;
    int reverted = 0;
    for (const std::uint32_t gas : limits) {
        for (const bool redeem : { true, false }) {
            SCOPED_TRACE(std::to_string(gas) + (redeem ? " redeem" : " refund"));
            const std::string contract = FundedHtlc(HtlcForm::PaysOnce, -1);
            const std::string payee = redeem ? m_redeemer : m_refunder;
            const uint256_t before = m_token.BalanceOf(payee);
            const std::string code = Code(contract);
            const std::string hash = outsider.Call(contract, redeem ? kSecret : std::string(), gas);
            if (outsider.Receipt(hash).value("status", "") == "0x1") {
                ++paid;
                EXPECT_EQ(m_token.BalanceOf(payee), before + 3000000);
                EXPECT_EQ(m_token.BalanceOf(contract), 0);
                EXPECT_TRUE(Succeeded(hash));
            } else {
                ++reverted;
                EXPECT_EQ(m_token.BalanceOf(payee), before);
                EXPECT_EQ(m_token.BalanceOf(contract), 3000000);
                EXPECT_EQ(Code(contract), code);
                EXPECT_FALSE(Succeeded(hash));
            }
        }
    }
    // Both outcomes occur: the least limits run out of gas, the wallet's own pays.
    EXPECT_GT(paid, 0);
    EXPECT_GT(reverted, 0);
}

TEST_P(ERC20AccountHtlcPeerTest, ASecondPayoutMovesNothingAndIsNotCounted)
{
    GanacheSigner outsider(m_node, Ganache::AccountSecret(5));
    m_token.SetBalance(m_refunder, 1000000000);
    for (const HtlcForm form : { HtlcForm::PaysOnce, HtlcForm::First }) {
        for (const bool redeemFirst : { true, false }) {
            SCOPED_TRACE(std::string(form == HtlcForm::First ? "first form, " : "") + (redeemFirst ? "redeem" : "refund")
                + " first");
            // Past its lock time, so both payouts are open.
            const std::string contract = FundedHtlc(form, -1);
            const std::string paid = outsider.Call(contract, redeemFirst ? kSecret : std::string(), 200000);
            EXPECT_EQ(outsider.Receipt(paid).value("status", ""), "0x1");
            const uint256_t redeemerHeld = m_token.BalanceOf(m_redeemer);
            const uint256_t refunderHeld = m_token.BalanceOf(m_refunder);

            const std::string second = outsider.Call(contract, redeemFirst ? std::string() : kSecret, 200000);
            const json receipt = outsider.Receipt(second);
            // Today's rules: the pays-once form refuses it; the first form logs it and moves
            // nothing. Older rules: the contract is gone, and the call does nothing.
            const bool refused = KeepsCode() && form == HtlcForm::PaysOnce;
            EXPECT_EQ(receipt.value("status", ""), refused ? "0x0" : "0x1");
            EXPECT_EQ(receipt["logs"].size(), KeepsCode() && form == HtlcForm::First ? 1u : 0u) << receipt.dump();
            EXPECT_EQ(m_token.BalanceOf(m_redeemer), redeemerHeld);
            EXPECT_EQ(m_token.BalanceOf(m_refunder), refunderHeld);
            EXPECT_FALSE(Succeeded(second));
            EXPECT_TRUE(Succeeded(paid));
        }
    }
}

TEST_P(ERC20AccountHtlcPeerTest, ARedeemReportedThroughAnotherContractCountsByTheTokensItMoved)
{
    // A peer may redeem our HTLC through a contract of its own, so that the HTLC's log is all
    // that shows it. The first form keeps its code under today's rules and logs a second redeem
    // that moves nothing; a refund moves the tokens, but to the refunder.
    GanacheSigner outsider(m_node, Ganache::AccountSecret(5));
    m_token.SetBalance(m_refunder, 1000000000);
    const std::string redeemed = FundedHtlc(HtlcForm::First, -1);
    const json relay
        = outsider.Receipt(outsider.Create(kalvren::test::ForwardingContractCode(redeemed), ERC20Account::ERC20DeployGas));
    const std::string forwarder = relay.value("contractAddress", "");
    const std::string paid = outsider.Call(forwarder, kSecret, 200000);
    EXPECT_EQ(m_token.BalanceOf(redeemed), 0) << "the redeem through the relay paid out";
    const std::string empty = outsider.Call(forwarder, kSecret, 200000);
    EXPECT_EQ(outsider.Receipt(empty)["logs"].size(), KeepsCode() ? 1u : 0u);
    const std::string refunded = FundedHtlc(HtlcForm::First, -1);
    const std::string refund = outsider.Call(refunded, std::string(), 200000);
    EXPECT_EQ(m_token.BalanceOf(refunded), 0) << "the refund paid out";

    kalvren::test::ExpectRedeemsPaid(Account(), {
        { "the redeem that paid, through the relay", paid, redeemed, true },
        { "a second redeem that moves nothing", empty, redeemed, false },
        { "the paying redeem, asked of the relay", paid, forwarder, false },
        { "a refund that paid the refunder", refund, refunded, false },
    });
}

} // namespace erc20_account_peer_test
