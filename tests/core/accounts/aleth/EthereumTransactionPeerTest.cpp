/*
 * Signs Ethereum transactions with the project's own code and has a Ganache node judge them. The
 * fixture derives the sender from the node's first account secret; a test builds a signed
 * transaction, broadcasts its raw bytes, and compares the node's hash, receipt, balances or
 * deployed code with what was computed locally. Nonces must follow on from 0 within a test, since
 * each one starts by sending with nonce 0.
 */
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Keys.h"
#include "accounts/aleth/Transaction.h"
#include "support/Ganache.h"

#include <gtest/gtest.h>

#include <string>

namespace ethereum_transaction_peer_test {

using dev::Address;
using dev::Secret;
using dev::u256;
using dev::eth::Transaction;
using dev::eth::TransactionSkeleton;
using kalvren::test::Ganache;

template <unsigned N>
std::string hexOf(dev::FixedHash<N> const& hash)
{
    return dev::toHex(hash.begin(), hash.end(), "0x");
}

// The signature has to be included, because the node recovers the sender from it.
std::string rawOf(Transaction const& tx)
{
    dev::bytes const raw = tx.encode(dev::eth::SignatureAppended);
    return dev::toHex(raw.begin(), raw.end(), "0x");
}

// The node sends quantities as 0x-prefixed hex strings, which the u256 string constructor reads. A
// value that is not a JSON string makes get throw.
u256 quantity(nlohmann::json const& value) { return u256(value.get<std::string>()); }

class EthereumTransactionPeerTest : public ::testing::Test {
protected:
    // The gas of 21000 is exactly what a plain transfer with no data costs, so the whole limit is
    // used up and the fee can be predicted.
    Transaction transfer(u256 nonce, u256 gasPrice, Address const& to, u256 value) const
    {
        TransactionSkeleton skeleton;
        skeleton.from = m_sender;
        skeleton.to = to;
        skeleton.value = value;
        skeleton.nonce = nonce;
        skeleton.gasPrice = gasPrice;
        skeleton.gas = 21000;
        return Transaction(skeleton, m_secret);
    }

    // Broadcasts, checks the node's hash against ours, and returns the receipt of the mined transaction.
    nlohmann::json broadcast(Transaction const& tx)
    {
        std::string const hash = m_node.SendRawTransaction(rawOf(tx));
        EXPECT_EQ(hash, hexOf(tx.sha3()));
        nlohmann::json const receipt = m_node.GetTransactionReceipt(hash);
        EXPECT_TRUE(receipt.is_object()) << receipt.dump();
        return receipt;
    }

    // Declaration order matters below: m_sender is computed from m_secret during construction, so
    // the secret has to stay declared before it.
    Ganache m_node;
    Secret const m_secret { dev::fromHex(Ganache::AccountSecret(0), dev::WhenError::Raise) };
    Address const m_sender = dev::toAddress(dev::toPublic(m_secret));
};

TEST_F(EthereumTransactionPeerTest, NodeMinesOurTransferUnderOurHash)
{
    // If the derived address differed from the node's, the transfer would come from an account
    // without funds, so there is no point in going on.
    ASSERT_EQ(hexOf(m_sender), Ganache::AccountAddress(0));
    Address const recipient = dev::toAddress(std::string("0x00000000000000000000000000000000000000ab"));
    u256 const value = u256("1234567890123456789");
    u256 const senderBefore = m_node.GetBalance(hexOf(m_sender));
    ASSERT_EQ(m_node.GetBalance(hexOf(recipient)), 0);

    Transaction const tx = transfer(0, Ganache::kGasPrice, recipient, value);
    nlohmann::json const receipt = broadcast(tx);
    EXPECT_EQ(receipt.value("status", ""), "0x1");
    EXPECT_EQ(receipt.value("from", ""), hexOf(m_sender));
    EXPECT_EQ(receipt.value("to", ""), hexOf(recipient));

    EXPECT_EQ(m_node.GetBalance(hexOf(recipient)), value);
    // The sender loses the value plus the gas used times the gas price. Checking the fee against
    // 21000 first keeps a wrong gas figure from hiding in the balance comparison.
    u256 const fee = quantity(receipt["gasUsed"]) * Ganache::kGasPrice;
    EXPECT_EQ(fee, 21000 * u256(Ganache::kGasPrice));
    EXPECT_EQ(m_node.GetBalance(hexOf(m_sender)), senderBefore - value - fee);

    // The node keeps it as we signed it: v = 27 or 28 and no chain id.
    nlohmann::json const seen = m_node.GetTransactionByHash(hexOf(tx.sha3()));
    EXPECT_EQ(seen.value("v", ""), tx.rawV() == 27 ? "0x1b" : "0x1c");
    EXPECT_TRUE(!seen.contains("chainId") || seen["chainId"].is_null()) << seen.dump();
    EXPECT_EQ(quantity(seen["nonce"]), 0);
}

TEST_F(EthereumTransactionPeerTest, NodeAcceptsTheKnownTransferVector)
{
    // nonce 0, 2 gwei, 1 ether to 0x11…11 from account 0: mined under this hash by another signer.
    Address const recipient = dev::toAddress(std::string(40, '1'));
    Transaction const tx = transfer(0, 2000000000, recipient, u256("1000000000000000000"));
    // The hash covers r and s too, so it matches only if signing is deterministic and picks the
    // same signature as the other signer.
    EXPECT_EQ(hexOf(tx.sha3()), "0x9a1b885a62abcb36ac130c23177f9dbb79675e3a67a88a65c217f51c925e1941");
    EXPECT_EQ(broadcast(tx).value("status", ""), "0x1");
}

TEST_F(EthereumTransactionPeerTest, NodeCreatesTheContractAtTheAddressWeExpect)
{
    // Init code that returns the 10-byte runtime 602a60005260206000f3 (answer 42).
    dev::bytes const code = dev::fromHex("600a600c600039600a6000f3602a60005260206000f3", dev::WhenError::Raise);
    // Spend nonce 0 first so the creation's nonce is not zero.
    broadcast(transfer(0, Ganache::kGasPrice, dev::toAddress(std::string(40, '2')), 1));
    // The value comes first and the nonce after the code: value 0, gas price, gas limit 100000,
    // code, nonce 1.
    Transaction const creation(u256(0), u256(Ganache::kGasPrice), u256(100000), code, u256(1), m_secret);
    ASSERT_EQ(creation.kind(), Transaction::KindCreation);

    nlohmann::json const receipt = broadcast(creation);
    EXPECT_EQ(receipt.value("status", ""), "0x1");
    // The address follows from the creator and the creation's nonce, so the 1 here has to match
    // the nonce given to the constructor.
    std::string const expected = hexOf(dev::toAddress(m_sender, 1));
    EXPECT_EQ(receipt.value("contractAddress", ""), expected);
    // The first 12 bytes of the init code copy the 10 bytes from offset 0x0c on and return them,
    // so the stored code is that tail alone.
    EXPECT_EQ(m_node.Rpc("eth_getCode", { expected, "latest" }), "0x602a60005260206000f3");
}

} // namespace ethereum_transaction_peer_test
