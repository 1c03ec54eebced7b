#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Keys.h"
#include "accounts/aleth/Transaction.h"
#include "ethereum/EtherHtlcContract.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestBroadcastTransactionResult.h"
#include "ethereum/RequestContractAddressByHash.h"
#include "ethereum/RequestReceiptStatus.h"
#include "utils/Utils.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/Ganache.h"


#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// The filled Ether HTLC on a real EVM: created with value by a raw signed transaction through the
// node request records, then driven through every path of its code, watching balances, receipt
// statuses, logs and revert reasons. The hardfork is istanbul, the oldest one on which the code
// fits its funding gas limit.
namespace ether_htlc_contract_peer_test {

using dev::u256;
using kalvren::core::api::HtlcConstructionData;
using kalvren::ethereum::EtherHtlcContractLayout;
using kalvren::ethereum::EthereumObserver;
using kalvren::ethereum::FillEtherHtlcContract;
using kalvren::test::CallOnWorker;
using kalvren::test::FixedConfigurator;
using kalvren::test::Ganache;
using kalvren::test::GanacheOptions;
using nlohmann::json;
namespace web3 = kalvren::web3;

constexpr std::uint64_t kFundGas = 133000;
constexpr std::uint64_t kCallGas = 100000;
const u256 kLockedValue = u256("1234567890123456789");

// A 32-byte word holding `text` left-aligned, as the contract writes its log topics and reasons.
std::string WordOf(const std::string& text)
{
    const dev::bytes bytes(text.begin(), text.end());
    return "0x" + dev::toHex(bytes.begin(), bytes.end()) + std::string(64 - 2 * text.size(), '0');
}

GanacheOptions Istanbul()
{
    GanacheOptions options;
    options.hardfork = "istanbul";
    return options;
}

class EtherHtlcContractPeerTest : public ::testing::Test {
protected:
    EtherHtlcContractPeerTest()
        : m_node(Istanbul())
        , m_configurator(FixedConfigurator::WithEthereum(m_node.Url()))
    {
        m_observer = std::make_unique<EthereumObserver>(&m_configurator);
    }

    // Fresh addresses that hold nothing, so what they hold afterwards is exactly what they were paid.
    HtlcConstructionData Terms(std::uint32_t lockTime) const
    {
        return HtlcConstructionData(m_refundAddress.substr(2), m_redeemAddress.substr(2), LockTimeText(lockTime),
            kalvren::utils::GenHtlcSecretHashHex256(m_secret));
    }

    static std::string LockTimeText(std::uint32_t lockTime)
    {
        const dev::bytes bigEndian = { static_cast<dev::byte>(lockTime >> 24), static_cast<dev::byte>(lockTime >> 16),
            static_cast<dev::byte>(lockTime >> 8), static_cast<dev::byte>(lockTime) };
        return dev::toHex(bigEndian.begin(), bigEndian.end());
    }

    std::uint32_t BlockTime(const json& blockTag)
    {
        const json block = m_node.Rpc("eth_getBlockByNumber", { blockTag, false });
        return static_cast<std::uint32_t>(std::stoul(block.at("timestamp").get<std::string>(), nullptr, 16));
    }

    std::uint32_t LatestBlockTime() { return BlockTime("latest"); }

    std::uint32_t BlockTimeOf(const std::string& hash)
    {
        return BlockTime(m_node.GetTransactionReceipt(hash).at("blockNumber"));
    }

    // Signs with ganache account `signer` and broadcasts through the observer; the hash.
    std::string Broadcast(int signer, dev::eth::TransactionSkeleton skeleton)
    {
        const dev::Secret secret(dev::fromHex(Ganache::AccountSecret(signer), dev::WhenError::Raise));
        skeleton.nonce = m_nonces[signer]++;
        skeleton.gasPrice = Ganache::kGasPrice;
        const dev::eth::Transaction transaction(skeleton, secret);
        const dev::bytes raw = transaction.encode(dev::eth::SignatureAppended);
        const std::string rawHex = dev::toHex(raw.begin(), raw.end(), "0x");
        return CallOnWorker([&] {
            return m_observer->SendRequest<std::string, web3::RequestBroadcastTransactionResult>(rawHex);
        });
    }

    std::string Fund(const std::string& code, u256 value)
    {
        dev::eth::TransactionSkeleton skeleton;
        skeleton.creation = true;
        skeleton.value = value;
        skeleton.data = dev::fromHex(code, dev::WhenError::Raise);
        skeleton.gas = kFundGas;
        return Broadcast(0, skeleton);
    }

    // A call to the contract from an account that is neither party: the contract asks nobody's identity.
    std::string Call(const std::string& contract, const std::string& dataHex)
    {
        dev::eth::TransactionSkeleton skeleton;
        skeleton.to = dev::toAddress(contract);
        skeleton.data = dev::fromHex(dataHex, dev::WhenError::Raise);
        skeleton.gas = kCallGas;
        return Broadcast(1, skeleton);
    }

    bool Succeeded(const std::string& hash)
    {
        return CallOnWorker([&] { return m_observer->SendRequest<bool, web3::RequestReceiptStatus>(hash); });
    }

    std::string ContractCreatedBy(const std::string& hash)
    {
        return CallOnWorker(
            [&] { return m_observer->SendRequest<std::string, web3::RequestContractAddressByHash>(hash); });
    }

    // The 32 bytes a reverted transaction gave back: memory 0 to 31 at its last step, which the
    // node's trace shows (it leaves the trace's own return value empty).
    std::string RevertReason(const std::string& hash)
    {
        const json trace = m_node.Rpc("debug_traceTransaction", { hash, { { "disableStorage", true } } });
        const json& last = trace.at("structLogs").back();
        if (last.value("op", "") != "REVERT" || last.at("memory").empty())
            return "no revert: " + last.dump();
        return "0x" + last.at("memory")[0].get<std::string>();
    }

    // Mines what waits in the pool into one block with this time stamp.
    void MineAt(std::uint32_t timeStamp) { m_node.Rpc("evm_mine", { { { "timestamp", timeStamp } } }); }

    // Creates a funded contract and checks it holds the value and the runtime part of the code.
    std::string Deploy(const std::string& code)
    {
        const std::string funder = Ganache::AccountAddress(0);
        const u256 funderBefore = m_node.GetBalance(funder);
        const std::string funding = Fund(code, kLockedValue);
        EXPECT_TRUE(Succeeded(funding));
        const u256 gasUsed(m_node.GetTransactionReceipt(funding).value("gasUsed", "0x0"));
        EXPECT_LE(gasUsed, kFundGas);
        EXPECT_EQ(funderBefore - m_node.GetBalance(funder), kLockedValue + gasUsed * Ganache::kGasPrice);
        const std::string contract = ContractCreatedBy(funding);
        EXPECT_EQ(m_node.GetBalance(contract), kLockedValue);
        EXPECT_EQ(m_node.Rpc("eth_getCode", { contract, "latest" }),
            "0x" + code.substr(EtherHtlcContractLayout::kCreationDigits));
        return contract;
    }

    // The one log of a transaction: its one topic and its data.
    std::pair<std::string, std::string> OnlyLog(const std::string& hash)
    {
        const json logs = m_node.GetTransactionReceipt(hash).value("logs", json::array());
        if (logs.size() != 1 || logs[0]["topics"].size() != 1)
            return { "logs: " + logs.dump(), "" };
        return { logs[0]["topics"][0].get<std::string>(), logs[0]["data"].get<std::string>() };
    }

    Ganache m_node;
    FixedConfigurator m_configurator;
    std::unique_ptr<EthereumObserver> m_observer;
    std::map<int, u256> m_nonces;
    const std::string m_secret = kalvren::utils::GenHtlcSecretHex256();
    const std::string m_redeemAddress = "0x" + std::string(38, '0') + "a1";
    const std::string m_refundAddress = "0x" + std::string(38, '0') + "b2";
};

TEST_F(EtherHtlcContractPeerTest, OnlyTheRightSecretRedeemsAndItPaysTheRedeemAddressEverything)
{
    const std::uint32_t lockTime = LatestBlockTime() + 3600;
    const std::string code = FillEtherHtlcContract(Terms(lockTime));
    const std::string contract = Deploy(code);

    std::string wrongSecret = m_secret;
    wrongSecret[0] = wrongSecret[0] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string data;
        std::string reason;
    };
    const std::vector<Case> refused = {
        { "a wrong secret", wrongSecret, WordOf("invalidSecret") },
        { "the secret one byte short", m_secret.substr(2), WordOf("invalidSecret") },
        { "the secret and one byte more", m_secret + "00", WordOf("invalidSecret") },
        { "a refund before the lock time", "", WordOf("tooEarly") },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string hash = Call(contract, c.data);
        EXPECT_FALSE(Succeeded(hash));
        EXPECT_EQ(RevertReason(hash), c.reason);
        EXPECT_EQ(m_node.GetBalance(contract), kLockedValue);
    }
    EXPECT_EQ(m_node.GetBalance(m_redeemAddress), 0);
    EXPECT_EQ(m_node.GetBalance(m_refundAddress), 0);

    const std::string redeem = Call(contract, m_secret);
    EXPECT_TRUE(Succeeded(redeem));
    EXPECT_EQ(m_node.GetBalance(m_redeemAddress), kLockedValue);
    EXPECT_EQ(m_node.GetBalance(contract), 0);
    EXPECT_EQ(m_node.GetBalance(m_refundAddress), 0);
    // The log is how the other party learns the secret.
    EXPECT_EQ(OnlyLog(redeem), std::make_pair(WordOf("redeemed"), "0x" + m_secret));
    EXPECT_EQ(m_node.Rpc("eth_getCode", { contract, "latest" }), "0x");
}

TEST_F(EtherHtlcContractPeerTest, RefundIsRefusedAtTheLockTimeAndPaysTheRefundAddressOneSecondLater)
{
    const std::uint32_t lockTime = LatestBlockTime() + 3600;
    const std::string code = FillEtherHtlcContract(Terms(lockTime));
    const std::string refunded = Deploy(code);
    const std::string redeemedLate = Deploy(code);

    m_node.Rpc("miner_stop");
    const std::string atLockTime = Call(refunded, "");
    MineAt(lockTime);
    ASSERT_EQ(BlockTimeOf(atLockTime), lockTime);
    EXPECT_FALSE(Succeeded(atLockTime));
    EXPECT_EQ(RevertReason(atLockTime), WordOf("tooEarly"));
    EXPECT_EQ(m_node.GetBalance(refunded), kLockedValue);

    const std::string afterLockTime = Call(refunded, "");
    MineAt(lockTime + 1);
    m_node.Rpc("miner_start");
    ASSERT_EQ(BlockTimeOf(afterLockTime), lockTime + 1);
    EXPECT_TRUE(Succeeded(afterLockTime));
    EXPECT_EQ(m_node.GetBalance(m_refundAddress), kLockedValue);
    EXPECT_EQ(m_node.GetBalance(refunded), 0);
    EXPECT_EQ(OnlyLog(afterLockTime), std::make_pair(WordOf("refunded"), std::string("0x")));

    // The secret still redeems once the lock time is past: the two paths race.
    EXPECT_TRUE(Succeeded(Call(redeemedLate, m_secret)));
    EXPECT_EQ(m_node.GetBalance(m_redeemAddress), kLockedValue);
    EXPECT_EQ(m_node.GetBalance(m_refundAddress), kLockedValue);
}

} // namespace ether_htlc_contract_peer_test
