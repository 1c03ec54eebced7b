#include "bitcoin/Codecs.h"
#include "bitcoin/Endorsement.h"
#include "bitcoin/PaymentAddress.h"
#include "bitcoin/Transaction.h"
#include "crypto/Hex.h"
#include "support/BcoinRegtest.h"
#include "support/RegtestKey.h"

#include <gtest/gtest.h>

#include <memory>

// Transactions built and signed here must pass a real node's script and policy checks: they
// enter bcoin's mempool and get mined, and a badly signed one stays out.
namespace transaction_peer_test {

using namespace kalvren::bitcoin;
using kalvren::test::BcoinRegtest;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kFee = 10000;

using Key = kalvren::test::RegtestKey;

struct Coin {
    OutPoint outPoint;
    std::uint64_t value;
};

class TransactionPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        node = std::make_unique<BcoinRegtest>();
        // A few early coinbases to a key-hash address, the rest to a witness address; then
        // enough blocks for segwit and for every one of those coinbases to mature.
        node->GenerateToAddress(5, legacyOwner.KeyHashAddress());
        node->GenerateToAddress(BcoinRegtest::kSegwitActivationBlocks - 5, witnessOwner.WitnessAddress());
        node->GenerateToAddress(BcoinRegtest::kCoinbaseMaturity, stranger.WitnessAddress());
    }
    static void TearDownTestSuite() { node.reset(); }

    // An unspent, mature coin of `address` not handed out before.
    static Coin TakeCoin(const std::string& address)
    {
        const int tip = node->GetBlockCount();
        for (const auto& coin : node->GetCoinsOfAddress(address)) {
            const int height = coin["height"].get<int>();
            if (height < 0 || tip - height < BcoinRegtest::kCoinbaseMaturity)
                continue;
            const OutPoint outPoint(*DecodeHash(coin["hash"].get<std::string>()), coin["index"].get<std::uint32_t>());
            if (std::find(taken.begin(), taken.end(), outPoint) != taken.end())
                continue;
            taken.push_back(outPoint);
            return { outPoint, coin["value"].get<std::uint64_t>() };
        }
        throw std::runtime_error("no spendable coin for " + address);
    }

    static Transaction SpendTo(const Coin& coin, const Script& destination, std::uint32_t sequence = 0xffffffff,
        std::uint32_t lockTime = 0)
    {
        return Transaction(2, { Input(coin.outPoint, Script(), sequence) },
            { Output(coin.value - kFee, destination) }, lockTime);
    }

    // Broadcasts and reports whether the node took it into its mempool.
    static bool Accepted(const Transaction& transaction)
    {
        EXPECT_TRUE(transaction.IsValid());
        return node->SendRawTransaction(
            kalvren::crypto::EncodeHex(transaction.Serialize()), EncodeHash(transaction.Hash()));
    }

    static void ExpectMined(const Transaction& transaction)
    {
        node->GenerateToAddress(1, stranger.WitnessAddress());
        const auto mined = node->RestGet("/tx/" + EncodeHash(transaction.Hash()));
        ASSERT_FALSE(mined.is_null());
        EXPECT_GE(mined["height"].get<int>(), 0);
        EXPECT_EQ(mined["witnessHash"].get<std::string>(), EncodeHash(transaction.WitnessHash()));
    }

    static Witness P2wpkhWitness(const Transaction& transaction, const Key& signer, const Key& owner,
        std::uint64_t value)
    {
        const auto endorsement = CreateEndorsement(signer.secret, Script::PayKeyHash(owner.hash), transaction, 0,
            sighash::kAll, SignatureVersion::WitnessV0, value);
        EXPECT_TRUE(endorsement);
        return Witness({ endorsement.value_or(Bytes {}), owner.publicKey });
    }

    static inline std::unique_ptr<BcoinRegtest> node;
    static inline std::vector<OutPoint> taken;
    static inline const Key witnessOwner { 0x11 };
    static inline const Key legacyOwner { 0x22 };
    static inline const Key stranger { 0x33 };
};

TEST_F(TransactionPeerTest, P2wpkhSpendIsAcceptedAndMined)
{
    const Coin coin = TakeCoin(witnessOwner.WitnessAddress());
    Transaction transaction = SpendTo(coin, Script::PayWitnessKeyHash(stranger.hash));
    transaction.GetInputs()[0].SetWitness(P2wpkhWitness(transaction, witnessOwner, witnessOwner, coin.value));
    ASSERT_TRUE(Accepted(transaction));
    ExpectMined(transaction);
}

TEST_F(TransactionPeerTest, P2pkhSpendIsAcceptedAndMined)
{
    const Coin coin = TakeCoin(legacyOwner.KeyHashAddress());
    Transaction transaction = SpendTo(coin, Script::PayKeyHash(stranger.hash));
    const auto endorsement = CreateEndorsement(legacyOwner.secret, Script::PayKeyHash(legacyOwner.hash), transaction,
        0, sighash::kAll, SignatureVersion::Legacy, coin.value);
    ASSERT_TRUE(endorsement);
    Script unlocking;
    unlocking.AddPush(*endorsement).AddPush(legacyOwner.publicKey);
    transaction.GetInputs()[0].SetScript(unlocking);
    ASSERT_TRUE(Accepted(transaction));
    ExpectMined(transaction);
}

TEST_F(TransactionPeerTest, P2wshTimeLockedSpendIsAcceptedAndMined)
{
    // A Unix-time lock well in the past: its four bytes have a non-zero top byte, so the push
    // is a minimal script number.
    const std::uint32_t lockTime = 1600000000;
    const Bytes lock { 0x00, 0x10, 0x5e, 0x5f };
    Script witnessScript;
    witnessScript.AddPush(lock).Add(Opcode::CheckLockTimeVerify).Add(Opcode::Drop).AddPush(witnessOwner.publicKey)
        .Add(Opcode::CheckSig);

    const Coin coin = TakeCoin(witnessOwner.WitnessAddress());
    Transaction funding = SpendTo(coin, Script::PayWitnessScriptHash(kalvren::crypto::Sha256(witnessScript.GetBytes())));
    funding.GetInputs()[0].SetWitness(P2wpkhWitness(funding, witnessOwner, witnessOwner, coin.value));
    ASSERT_TRUE(Accepted(funding));
    ExpectMined(funding);

    const Coin locked { OutPoint(funding.Hash(), 0), coin.value - kFee };
    auto spend = [&](std::uint32_t transactionLockTime) {
        // A sequence below final makes the lock time count.
        Transaction transaction =
            SpendTo(locked, Script::PayWitnessKeyHash(stranger.hash), 0xfffffffe, transactionLockTime);
        const auto endorsement = CreateEndorsement(witnessOwner.secret, witnessScript, transaction, 0, sighash::kAll,
            SignatureVersion::WitnessV0, locked.value);
        EXPECT_TRUE(endorsement);
        transaction.GetInputs()[0].SetWitness(Witness({ endorsement.value_or(Bytes {}), witnessScript.GetBytes() }));
        return transaction;
    };
    EXPECT_FALSE(Accepted(spend(lockTime - 1))) << "a lock time before the script's";
    const Transaction transaction = spend(lockTime);
    ASSERT_TRUE(Accepted(transaction));
    ExpectMined(transaction);
}

TEST_F(TransactionPeerTest, WronglySignedSpendsAreRefused)
{
    struct Case {
        const char* name;
        const Key& signer;
        std::uint64_t valueDelta;
    };
    const Case cases[] = {
        { "signed by another key", stranger, 0 },
        { "signed for another amount", witnessOwner, 1 },
    };
    for (const auto& c : cases) {
        const Coin coin = TakeCoin(witnessOwner.WitnessAddress());
        Transaction transaction = SpendTo(coin, Script::PayWitnessKeyHash(stranger.hash));
        transaction.GetInputs()[0].SetWitness(
            P2wpkhWitness(transaction, c.signer, witnessOwner, coin.value + c.valueDelta));
        EXPECT_FALSE(Accepted(transaction)) << c.name;

        // The same coin, rightly signed, still goes through: the refusal was the signature's.
        transaction.GetInputs()[0].SetWitness(P2wpkhWitness(transaction, witnessOwner, witnessOwner, coin.value));
        EXPECT_TRUE(Accepted(transaction)) << c.name;
    }
}

} // namespace transaction_peer_test
