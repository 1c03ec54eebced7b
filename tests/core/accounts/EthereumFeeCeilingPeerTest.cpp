#include "accounts/EthereumAccount.h"

#include "currency/CurrencyCatalogue.h"
#include "ethereum/RequestContractAddressByHash.h"
#include "keys/KeyGenerator.h"
#include "utils/Utils.h"

#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// A node that asks for a gas price far above any real one: the accounts pay none of it, and a
// swap's payout waits instead of giving most of the value away as fee.
namespace ethereum_fee_ceiling_peer_test {

using kalvren::EthereumAccount;
using kalvren::FeeCeilings;
using kalvren::FeeRefused;
using kalvren::SpendPostponed;
using kalvren::core::api::HtlcConstructionData;
using kalvren::test::AwaitFuture;
using kalvren::test::CallOnWorker;
using kalvren::test::EthereumTestStack;
using kalvren::test::GanacheOptions;

constexpr std::uint64_t kGwei = 1000000000;
// Times 3 on the test network: 12000 gwei, above its ceiling of 10000.
constexpr std::uint64_t kHostileGasPrice = 4000 * kGwei;

GanacheOptions HostileNode()
{
    GanacheOptions options;
    options.hardfork = "istanbul";
    options.gasPrice = kHostileGasPrice;
    return options;
}

class EthereumFeeCeilingPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EthereumAccount::RegisterMetaTypes(); }

    EthereumFeeCeilingPeerTest()
    {
        m_ethereum.MakeObserver(kalvren::ethereum::EthereumObserverTiming());
        m_account = std::make_unique<EthereumAccount>(
            *kalvren::core::GetCurrencyUnitFromCode("ETH"), true, m_ethereum.Observer(), m_ethereum.Pool());
    }

    void SetUp() override
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x71)));
        ASSERT_TRUE(m_ethereum.StartObserver());
        m_ethereum.Node().Rpc("evm_setAccountBalance", { m_account->GetAddress(), "0x8ac7230489e80000" }); // 10 ether
    }

    EthereumAccount::SendBuildResult Send(const std::string& amount)
    {
        return AwaitFuture(m_account->BuildTransactionForSend(
            { kalvren::test::Ganache::AccountAddress(1), amount, false, {}, {}, {}, {} }));
    }

    HtlcConstructionData Terms(const char* amount)
    {
        HtlcConstructionData terms(m_account->GetHtlcCompatibleAddress(), std::string(40, 'b'), "7fffffff",
            kalvren::utils::GenHtlcSecretHashHex256(kalvren::utils::GenHtlcSecretHex256()));
        terms.amount = QString::fromLatin1(amount);
        return terms;
    }

    EthereumTestStack m_ethereum { HostileNode() };
    std::unique_ptr<EthereumAccount> m_account;
};

TEST_F(EthereumFeeCeilingPeerTest, AGasPriceAboveTheCeilingIsRefused)
{
    EXPECT_THROW(AwaitFuture(m_account->UpdateNetworkFee()), FeeRefused);
    const auto send = Send("1");
    EXPECT_TRUE(send.error);
    EXPECT_EQ(send.error_message,
        "fee rate 12000000000000 wei per gas is above the ceiling of 10000000000000 wei per gas");
    EXPECT_THROW(AwaitFuture(m_account->BuildTransactionForFund(Terms("1"), std::nullopt, std::nullopt)), FeeRefused);
    // A price given for a step sent again is held to the same ceiling.
    const uint256_t aboveCeiling = uint256_t(10001) * kGwei;
    EXPECT_THROW(AwaitFuture(m_account->BuildTransactionForFund(Terms("1"), std::nullopt, aboveCeiling)), FeeRefused);
    const std::string contract = "0x" + std::string(40, 'c');
    EXPECT_THROW(AwaitFuture(m_account->BuildTransactionForRefund(contract, std::nullopt, std::nullopt)), SpendPostponed);
    EXPECT_THROW(AwaitFuture(m_account->BuildTransactionForRedeem(contract, std::string(64, '5'), std::nullopt,
                     std::nullopt)),
        SpendPostponed);
}

TEST_F(EthereumFeeCeilingPeerTest, UnderARaisedCeilingAFeeAboveHalfTheAmountIsRefused)
{
    m_account->SetFeeCeilings({ FeeCeilings::kBitcoinSatPerVbyte, 20000 });
    EXPECT_EQ(AwaitFuture(m_account->UpdateNetworkFee()).GetEstimateFee(), uint256_t(12000) * kGwei);
    // 21000 gas at 12000 gwei: 0.252 ether.
    EXPECT_TRUE(Send("0.5").error);
    EXPECT_NE(Send("0.5").error_message.find("is more than half of the amount"), std::string::npos);
    EXPECT_FALSE(Send("0.6").error) << Send("0.6").error_message;
    // A funding of 133000 gas costs some 1.6 ether.
    EXPECT_THROW(AwaitFuture(m_account->BuildTransactionForFund(Terms("2.5"), std::nullopt, std::nullopt)), FeeRefused);

    // A contract holding 3 ether, funded cheaply: a refund of 100000 gas at 19000 gwei would give
    // 1.9 of them as fee and waits; at the node's price, 1.2 ether, it is built.
    const auto funding = AwaitFuture(m_account->BuildTransactionForFund(Terms("3"), std::nullopt, uint256_t(kGwei)));
    const std::string hash = AwaitFuture(m_account->SendTransaction(funding.transaction));
    const std::string contract = CallOnWorker([&] {
        return m_ethereum.Observer()->SendRequest<std::string, kalvren::web3::RequestContractAddressByHash>(hash);
    });
    EXPECT_THROW(AwaitFuture(m_account->BuildTransactionForRefund(contract, std::nullopt, uint256_t(19000) * kGwei)),
        SpendPostponed);
    EXPECT_NO_THROW(AwaitFuture(m_account->BuildTransactionForRefund(contract, std::nullopt, std::nullopt)));
}

} // namespace ethereum_fee_ceiling_peer_test
