#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Keys.h"
#include "accounts/aleth/Transaction.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestBroadcastTransactionResult.h"
#include "network/Error.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/Ganache.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

// A real node's refusals of a broadcast, as the client types them: the transaction again, a
// replacement that pays too little, a sender without funds and a nonce already mined, on ganache
// and on anvil, whose words for them differ.
namespace node_refusals_peer_test {

using dev::u256;
using kalvren::core::Error;
using kalvren::ethereum::EthereumObserver;
using kalvren::test::CallOnWorker;
using kalvren::test::EthereumNode;
using kalvren::test::FixedConfigurator;
using kalvren::test::Ganache;
using kalvren::test::GanacheOptions;
using Kind = Error::Kind;
using namespace std::chrono_literals;

constexpr std::uint64_t kGwei = 1000000000;

GanacheOptions OnNode(EthereumNode node)
{
    GanacheOptions options;
    options.node = node;
    return options;
}

class NodeRefusalsPeerTest : public ::testing::TestWithParam<EthereumNode> {
protected:
    NodeRefusalsPeerTest()
        : m_node(OnNode(GetParam()))
        , m_configurator(FixedConfigurator::WithEthereum(m_node.Url()))
        , m_observer(&m_configurator, nullptr, kalvren::ethereum::EthereumObserverTiming())
    {
    }

    struct Signed {
        std::string raw;
        std::string hash;
    };

    // A transfer of `value` wei to account 1, signed by `secret`.
    static Signed Transfer(const dev::Secret& secret, u256 nonce, u256 gasPrice, u256 value = 1)
    {
        dev::eth::TransactionSkeleton skeleton;
        skeleton.from = dev::toAddress(dev::toPublic(secret));
        skeleton.to = dev::toAddress(Ganache::AccountAddress(1));
        skeleton.value = value;
        skeleton.gas = 21000;
        skeleton.nonce = nonce;
        skeleton.gasPrice = gasPrice;
        const dev::eth::Transaction transaction(skeleton, secret);
        const dev::bytes raw = transaction.encode(dev::eth::SignatureAppended);
        const auto hash = transaction.sha3();
        return { dev::toHex(raw.begin(), raw.end(), "0x"), dev::toHex(hash.begin(), hash.end(), "0x") };
    }

    bool AwaitMined(const Signed& transaction)
    {
        return kalvren::test::SpinUntil([&] { return !m_node.GetTransactionReceipt(transaction.hash).is_null(); }, 10s);
    }

    // The node's refusal of the broadcast; nothing when it took it.
    std::optional<Error> Refusal(const std::string& raw)
    {
        return CallOnWorker([this, raw]() -> std::optional<Error> {
            try {
                m_observer.SendRequest<std::string, kalvren::web3::RequestBroadcastTransactionResult>(raw);
                return std::nullopt;
            } catch (const Error& error) {
                return error;
            }
        });
    }

    void SetMining(bool on)
    {
        if (GetParam() == EthereumNode::Anvil)
            m_node.SetAutomine(on);
        else
            m_node.Rpc(on ? "miner_start" : "miner_stop");
    }

    void ExpectRefused(const std::string& raw, Kind kind)
    {
        SCOPED_TRACE(static_cast<int>(kind));
        const std::optional<Error> refusal = Refusal(raw);
        ASSERT_TRUE(refusal) << "taken";
        EXPECT_EQ(refusal->kind, kind) << refusal->code << " " << refusal->message;
        EXPECT_TRUE(refusal->Refused()) << refusal->message;
    }

    Ganache m_node;
    FixedConfigurator m_configurator;
    EthereumObserver m_observer;
    const dev::Secret m_sender { dev::fromHex(Ganache::AccountSecret(0), dev::WhenError::Raise) };
};

TEST_P(NodeRefusalsPeerTest, EachRefusalOfABroadcastIsOfTheKindThatHappened)
{
    // ganache takes a nonce of 0 as none given: the refusals begin past it.
    for (const int nonce : { 0, 1 }) {
        const Signed mined = Transfer(m_sender, nonce, 10 * kGwei);
        ASSERT_FALSE(Refusal(mined.raw));
        ASSERT_TRUE(AwaitMined(mined));
    }

    SetMining(false);
    const Signed waiting = Transfer(m_sender, 2, 10 * kGwei);
    ASSERT_FALSE(Refusal(waiting.raw));
    // ganache refuses the same transaction again as a replacement at no higher price.
    ExpectRefused(waiting.raw, GetParam() == EthereumNode::Anvil ? Kind::AlreadyKnown : Kind::ReplacementUnderpriced);
    // Another transaction of the nonce at the same price: anvil takes any higher one.
    ExpectRefused(Transfer(m_sender, 2, 10 * kGwei, 2).raw, Kind::ReplacementUnderpriced);
    const dev::Secret poor { dev::fromHex(std::string(64, '7'), dev::WhenError::Raise) };
    ExpectRefused(Transfer(poor, 0, 10 * kGwei).raw, Kind::InsufficientFunds);

    SetMining(true);
    if (GetParam() == EthereumNode::Anvil)
        m_node.MineBlocks(1);
    ASSERT_TRUE(AwaitMined(waiting));
    ExpectRefused(Transfer(m_sender, 1, 10 * kGwei, 2).raw, Kind::NonceTooLow);
}

INSTANTIATE_TEST_SUITE_P(Nodes, NodeRefusalsPeerTest, ::testing::Values(EthereumNode::Ganache, EthereumNode::Anvil),
    [](const ::testing::TestParamInfo<EthereumNode>& info) {
        return std::string(info.param == EthereumNode::Anvil ? "Anvil" : "Ganache");
    });

} // namespace node_refusals_peer_test
