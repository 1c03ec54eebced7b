#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestBroadcastTransactionResult.h"
#include "ethereum/RequestContractBalance.h"
#include "ethereum/RequestNonceResultLatest.h"
#include "ethereum/RequestReceiptStatus.h"
#include "ethereum/TokenRegistry.h"

#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Keys.h"
#include "accounts/aleth/Transaction.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/Ganache.h"
#include "support/TestToken.h"


#include <gtest/gtest.h>

#include <string>

// The token the peer tests trade: found at the registry's test-network USDT address and moved by
// raw transfers, all seen through the node request records the accounts use.
namespace test_token_peer_test {

using kalvren::test::CallOnWorker;
using kalvren::test::FixedConfigurator;
using kalvren::test::Ganache;
using kalvren::test::TestToken;
namespace web3 = kalvren::web3;

class TestTokenPeerTest : public ::testing::Test {
protected:
    TestTokenPeerTest()
        : m_token(m_node)
        , m_configurator(FixedConfigurator::WithEthereum(m_node.Url()))
    {
        m_observer = std::make_unique<kalvren::ethereum::EthereumObserver>(&m_configurator);
    }

    template <typename T, typename Request, typename... Args> T Ask(Args... args)
    {
        return CallOnWorker([this, args...] { return m_observer->SendRequest<T, Request>(args...); });
    }

    uint256_t BalanceOf(const std::string& holder)
    {
        const std::string data = "0x70a08231" + std::string(24, '0') + holder.substr(2);
        return Ask<uint256_t, web3::RequestContractBalance>(m_token.Address(), data, web3::BlockTag::Pending);
    }

    // Signed by account `from`, broadcast through the records; whether it succeeded.
    bool Send(int from, const std::string& callData)
    {
        const dev::Secret secret(dev::fromHex(Ganache::AccountSecret(from), dev::WhenError::Raise));
        dev::eth::TransactionSkeleton skeleton;
        skeleton.to = dev::toAddress(m_token.Address());
        skeleton.data = dev::fromHex(callData, dev::WhenError::Raise);
        skeleton.nonce = dev::u256(Ask<uint128_t, web3::RequestNonceResultLatest>(Ganache::AccountAddress(from)));
        skeleton.gas = 100000;
        skeleton.gasPrice = Ganache::kGasPrice;
        const dev::bytes raw = dev::eth::Transaction(skeleton, secret).encode(dev::eth::SignatureAppended);
        const std::string hash
            = Ask<std::string, web3::RequestBroadcastTransactionResult>(dev::toHex(raw.begin(), raw.end(), "0x"));
        return Ask<bool, web3::RequestReceiptStatus>(hash);
    }

    Ganache m_node;
    TestToken m_token;
    FixedConfigurator m_configurator;
    std::unique_ptr<kalvren::ethereum::EthereumObserver> m_observer;
};

TEST_F(TestTokenPeerTest, TokenSitsWhereTheRegistryLooksAndHoldsTheBalancesSet)
{
    EXPECT_EQ(kalvren::ethereum::erc20::FindAddressByName("USDT"), m_token.Address());
    const std::string holder = Ganache::AccountAddress(0);
    EXPECT_EQ(BalanceOf(holder), 0);
    m_token.SetBalance(holder, 5000000);
    m_token.SetBalance(Ganache::AccountAddress(1), 7);
    EXPECT_EQ(BalanceOf(holder), 5000000);
    EXPECT_EQ(m_token.BalanceOf(Ganache::AccountAddress(1)), 7);
    m_token.SetBalance(holder, 1000);
    EXPECT_EQ(BalanceOf(holder), 1000);

    // What an explorer would show of it: symbol and decimals, and a supply that adds up.
    const auto call = [this](const std::string& data) {
        return m_node.Rpc("eth_call", { { { "to", m_token.Address() }, { "data", data } }, "latest" });
    };
    EXPECT_EQ(uint256_t(call("0x313ce567").get<std::string>()), TestToken::kDecimals);
    EXPECT_NE(call("0x95d89b41").get<std::string>().find("55534454"), std::string::npos); // "USDT"
    EXPECT_EQ(uint256_t(call("0x18160ddd").get<std::string>()), 1007);
}

TEST_F(TestTokenPeerTest, TransfersMoveBalancesAndOverdraftsRevert)
{
    const std::string sender = Ganache::AccountAddress(0);
    const std::string recipient = Ganache::AccountAddress(1);
    m_token.SetBalance(sender, 2500000);

    EXPECT_TRUE(Send(0, TestToken::TransferCallData(recipient, 1250000)));
    EXPECT_EQ(BalanceOf(sender), 1250000);
    EXPECT_EQ(BalanceOf(recipient), 1250000);

    EXPECT_FALSE(Send(0, TestToken::TransferCallData(recipient, 1250001)));
    EXPECT_EQ(BalanceOf(sender), 1250000);

    // An approval moves nothing.
    EXPECT_TRUE(Send(0, TestToken::ApproveCallData(recipient, 1000)));
    EXPECT_EQ(BalanceOf(sender), 1250000);
    EXPECT_EQ(BalanceOf(recipient), 1250000);
}

} // namespace test_token_peer_test
