#include "ethereum/Erc20HtlcTemplate.h"

#include "accounts/aleth/CommonData.h"
#include "common/HexText.h"
#include "crypto/Hashes.h"
#include "support/Ganache.h"
#include "support/GanacheSigner.h"
#include "support/TestToken.h"

#include <gtest/gtest.h>

#include <string>

// The filled token HTLC on a real node, driven by raw transactions: what it pays, to whom and
// when, and what it refuses. The account's guards rest on these facts.
namespace erc20_htlc_contract_peer_test {

using kalvren::core::api::HtlcConstructionData;
using kalvren::test::Ganache;
using kalvren::test::GanacheSigner;
using kalvren::test::TestToken;
using nlohmann::json;

constexpr unsigned kDeployGas = 167800;
constexpr unsigned kFundGas = 200000;
constexpr unsigned kRedeemGas = 100000;
const std::string kSecret = std::string(62, '0') + "2a";
const std::string kTransferTopic = "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef";
const std::string kRedeemedTopic = "0x72656465656d6564" + std::string(48, '0');
const std::string kRefundedTopic = "0x726566756e646564" + std::string(48, '0');

std::string Word(const std::string& address) { return "0x" + std::string(24, '0') + address.substr(2); }

class Erc20HtlcContractPeerTest : public ::testing::Test {
protected:
    Erc20HtlcContractPeerTest()
        : m_token(m_node)
        , m_refunder(m_node, Ganache::AccountSecret(0))
        , m_redeemer(m_node, Ganache::AccountSecret(1))
    {
        m_token.SetBalance(m_refunder.Address(), 10000000);
    }

    std::string SecretHash() const
    {
        const auto digest = kalvren::crypto::Sha256(dev::fromHex(kSecret, dev::WhenError::Raise));
        return dev::toHex(digest.begin(), digest.end());
    }

    std::uint64_t Now() { return std::stoull(m_node.Rpc("eth_getBlockByNumber", { "latest", false })["timestamp"].get<std::string>(), nullptr, 16); }

    // Deploys a contract locking `amount` until `lockTime`; its address.
    std::string Deploy(std::uint64_t lockTime, const uint256_t& amount)
    {
        const HtlcConstructionData terms(m_refunder.Address().substr(2), m_redeemer.Address().substr(2),
            kalvren::common::IntToHex(lockTime, 4, true), SecretHash(), kalvren::common::IntToHex(amount, 32, true));
        const json receipt = m_refunder.Receipt(
            m_refunder.Create(kalvren::ethereum::FillErc20HtlcTemplate(terms, m_token.Address()), kDeployGas));
        EXPECT_EQ(receipt.value("status", ""), "0x1");
        EXPECT_LT(std::stoul(receipt["gasUsed"].get<std::string>(), nullptr, 16), kDeployGas);
        const std::string contract = receipt.value("contractAddress", "");
        // Only the 447 bytes of runtime code stay on the chain.
        EXPECT_EQ(m_node.Rpc("eth_getCode", { contract, "latest" }).get<std::string>().size(), 2u + 2 * 0x1bf);
        return contract;
    }

    void Fund(const std::string& contract, const uint256_t& amount)
    {
        const json receipt
            = m_refunder.Receipt(m_refunder.Call(m_token.Address(), TestToken::TransferCallData(contract, amount), kFundGas));
        ASSERT_EQ(receipt.value("status", ""), "0x1");
        ASSERT_EQ(m_token.BalanceOf(contract), amount);
    }

    // The revert reason of a call against the latest state ("" when it does not revert).
    std::string RevertReason(const std::string& contract, const std::string& data)
    {
        try {
            m_node.Rpc("eth_call", { { { "from", m_redeemer.Address() }, { "to", contract }, { "data", data } }, "latest" });
            return "";
        } catch (const std::runtime_error& error) {
            return error.what();
        }
    }

    // The payout's Transfer log and the contract's own log, checked on a succeeded receipt.
    void ExpectPayout(const json& receipt, const std::string& contract, const std::string& to, const uint256_t& amount,
        const std::string& topic)
    {
        ASSERT_EQ(receipt.value("status", ""), "0x1");
        ASSERT_EQ(receipt["logs"].size(), 2u) << receipt.dump();
        const json& own = receipt["logs"][0];
        EXPECT_EQ(own["address"], contract);
        EXPECT_EQ(own["topics"], json::array({ topic }));
        const json& transfer = receipt["logs"][1];
        EXPECT_EQ(transfer["address"], m_token.Address());
        EXPECT_EQ(transfer["topics"], json::array({ kTransferTopic, Word(contract), Word(to) }));
        EXPECT_EQ(uint256_t(transfer["data"].get<std::string>()), amount);
        EXPECT_EQ(m_node.Rpc("eth_getCode", { contract, "latest" }), "0x");
    }

    Ganache m_node;
    TestToken m_token;
    GanacheSigner m_refunder;
    GanacheSigner m_redeemer;
};

TEST_F(Erc20HtlcContractPeerTest, RightSecretPaysTheRedeemAddressEvenAfterTheLockTime)
{
    const uint256_t amount = 1500000;
    const std::string contract = Deploy(Now() + 3600, amount);
    Fund(contract, amount);

    // Call data of another size, or a secret of another hash, is refused.
    const std::string invalidSecret = "696e76616c6964536563726574";
    for (const std::string& data : { "0x" + kSecret.substr(2), "0x" + kSecret + "00", "0x" + std::string(64, '1') })
        EXPECT_NE(RevertReason(contract, data).find(invalidSecret), std::string::npos) << data;
    const json wrong = m_redeemer.Receipt(m_redeemer.Call(contract, std::string(64, '1'), kRedeemGas));
    EXPECT_EQ(wrong.value("status", ""), "0x0");
    EXPECT_EQ(m_token.BalanceOf(contract), amount);

    m_node.Rpc("evm_increaseTime", { 7200 });
    const json receipt = m_redeemer.Receipt(m_redeemer.Call(contract, kSecret, kRedeemGas));
    ExpectPayout(receipt, contract, m_redeemer.Address(), amount, kRedeemedTopic);
    EXPECT_EQ(receipt["logs"][0]["data"], "0x" + kSecret);
    EXPECT_EQ(m_token.BalanceOf(m_redeemer.Address()), amount);
    EXPECT_EQ(m_token.BalanceOf(contract), 0);
}

TEST_F(Erc20HtlcContractPeerTest, RefundWaitsForTheLockTimeThenPaysTheRefundAddress)
{
    const uint256_t amount = 2000000;
    const std::string contract = Deploy(Now() + 3600, amount);
    Fund(contract, amount);

    EXPECT_NE(RevertReason(contract, "0x").find("746f6f4561726c79"), std::string::npos); // "tooEarly"
    EXPECT_EQ(m_redeemer.Receipt(m_redeemer.Call(contract, "", kRedeemGas)).value("status", ""), "0x0");

    m_node.Rpc("evm_increaseTime", { 3601 });
    m_node.Rpc("evm_mine");
    // Anyone may send the refund; the tokens go back to the refund address only.
    const json receipt = m_redeemer.Receipt(m_redeemer.Call(contract, "", kRedeemGas));
    ExpectPayout(receipt, contract, m_refunder.Address(), amount, kRefundedTopic);
    EXPECT_EQ(m_token.BalanceOf(m_refunder.Address()), 10000000);
    EXPECT_EQ(m_token.BalanceOf(m_redeemer.Address()), 0);
}

TEST_F(Erc20HtlcContractPeerTest, AnUnfundedContractRefusesToPayAndPaysOnceFunded)
{
    // The first form reported success for a payout whose transfer failed and was gone, with any
    // tokens funded later stuck in it: this one reverts with "transferFailed" and stays.
    const uint256_t amount = 1000;
    const std::string contract = Deploy(Now() + 3600, amount);
    EXPECT_NE(RevertReason(contract, "0x" + kSecret).find("7472616e736665724661696c6564"), std::string::npos);
    const json refused = m_redeemer.Receipt(m_redeemer.Call(contract, kSecret, kRedeemGas));
    EXPECT_EQ(refused.value("status", ""), "0x0");
    EXPECT_EQ(m_node.Rpc("eth_getCode", { contract, "latest" }).get<std::string>().size(), 2u + 2 * 0x1bf);

    Fund(contract, amount);
    const json receipt = m_redeemer.Receipt(m_redeemer.Call(contract, kSecret, kRedeemGas));
    ExpectPayout(receipt, contract, m_redeemer.Address(), amount, kRedeemedTopic);
    EXPECT_EQ(m_token.BalanceOf(m_redeemer.Address()), amount);
}

} // namespace erc20_htlc_contract_peer_test
