#include "bitcoin/Codecs.h"
#include "bitcoin/Script.h"
#include "bitcoin/Transaction.h"
#include "crypto/Hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace transaction_test {

using namespace kalvren::bitcoin;
using Bytes = std::vector<std::uint8_t>;

Transaction Spend(std::vector<OutPoint> spent, std::vector<std::uint64_t> values)
{
    Transaction transaction;
    for (const auto& outPoint : spent)
        transaction.AddInput(Input(outPoint, Script(), Input::kFinalSequence));
    for (std::uint64_t value : values)
        transaction.AddOutput(Output(value, Script::PayWitnessKeyHash({})));
    return transaction;
}

TEST(TransactionTest, ValidityIsTheContextFreeConsensusCheck)
{
    kalvren::crypto::Hash256 a {}, b {};
    a.fill(0xaa);
    b.fill(0xbb);
    const std::uint64_t max = Transaction::kMaxMoney;
    struct Case {
        const char* name;
        Transaction transaction;
        bool valid;
    };
    const Case cases[] = {
        { "plain", Spend({ { a, 0 }, { a, 1 }, { b, 0 } }, { 1, 2 }), true },
        { "all the money", Spend({ { a, 0 } }, { max }), true },
        { "no inputs", Spend({}, { 1 }), false },
        { "no outputs", Spend({ { a, 0 } }, {}), false },
        { "same outpoint twice", Spend({ { a, 0 }, { a, 0 } }, { 1 }), false },
        { "coinbase outpoint", Spend({ { {}, 0xffffffff } }, { 1 }), false },
        { "output above the money supply", Spend({ { a, 0 } }, { max + 1 }), false },
        { "outputs together above it", Spend({ { a, 0 } }, { max, 1 }), false },
        { "sum wrapping around 2^64", Spend({ { a, 0 } }, { max, ~0ull - max + 1 }), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.transaction.IsValid(), c.valid) << c.name;
}

TEST(TransactionTest, WitnessCountsAQuarterInTheVirtualSize)
{
    kalvren::crypto::Hash256 a {};
    a.fill(0xaa);
    Transaction transaction = Spend({ { a, 0 } }, { 1000 });
    const std::size_t legacy = transaction.SerializedSize(false);
    EXPECT_EQ(transaction.SerializedSize(true), legacy); // no witness: no segwit form
    EXPECT_EQ(transaction.VirtualSize(), legacy);
    EXPECT_EQ(transaction.Hash(), transaction.WitnessHash());

    transaction.GetInputs()[0].SetWitness(Witness({ Bytes(72, 1), Bytes(33, 2) }));
    const std::size_t witnessBytes = 2 + 1 + 1 + 72 + 1 + 33;
    EXPECT_EQ(transaction.SerializedSize(true), legacy + witnessBytes);
    EXPECT_EQ(transaction.Weight(), legacy * 4 + witnessBytes);
    EXPECT_EQ(transaction.VirtualSize(), legacy + (witnessBytes + 3) / 4);
    EXPECT_NE(transaction.Hash(), transaction.WitnessHash());
}

// The block's first transaction, mined in the genesis block, and its txid.
const std::string kGenesisCoinbase = "01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff4d04"
                                     "ffff001d0104455468652054696d65732030332f4a616e2f32303039204368616e63656c6c6f72206f6e"
                                     "206272696e6b206f66207365636f6e64206261696c6f757420666f722062616e6b73ffffffff0100f205"
                                     "2a01000000434104678afdb0fe5548271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb649f6"
                                     "bc3f4cef38c4f35504e51ec112de5c384df7ba0b8d578a4c702b6bf11d5fac00000000";
const char* const kGenesisCoinbaseTxid = "4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b";

// BIP143's native P2WPKH example, signed: a legacy input with an empty witness beside a segwit one.
const std::string kBip143Signed = "01000000000102fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f00000000494830450221008b9d1dc2"
                                  "6ba6a9cb62127b02742fa9d754cd3bebf337f7a55d114c8e5cdd30be022040529b194ba3f9281a99f2b1c0a19c0489bc22ede944ccf4"
                                  "ecbab4cc618ef3ed01eeffffffef51e1b804cc89d182d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff"
                                  "02202cb206000000001976a9148280b37df378db99f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143bde42dbee7e4d"
                                  "be6a21b2d50ce2f0167faa815988ac000247304402203609e17b84f6a7d30c80bfa610b5b4542f32a8a0d5447a12fb1366d7f01cc44a"
                                  "0220573a954c4518331561406f90300e8f3358f51928d43c212a8caed02de67eebee0121025476c2e83188368da1ff3e292e7acafcdb"
                                  "3566bb0ad253f62fc70f07aeee635711000000";

// A transaction read from its bytes is written back to the same bytes, in either form, and
// holds what they say: values in satoshi, scripts, the outputs spent, the witness items.
TEST(TransactionTest, ParsedBytesAreWrittenBackTheSame)
{
    for (const std::string& hex : { kGenesisCoinbase, kBip143Signed }) {
        const auto parsed = Transaction::Parse(kalvren::crypto::DecodeHex(hex));
        ASSERT_TRUE(parsed) << hex;
        EXPECT_EQ(kalvren::crypto::EncodeHex(parsed->Serialize()), hex);
    }
    const auto genesis = Transaction::Parse(kalvren::crypto::DecodeHex(kGenesisCoinbase));
    EXPECT_EQ(EncodeHash(genesis->Hash()), kGenesisCoinbaseTxid);
    ASSERT_EQ(genesis->GetOutputs().size(), 1u);
    EXPECT_EQ(genesis->GetOutputs()[0].GetValue(), 5000000000u);

    const auto signedSpend = Transaction::Parse(kalvren::crypto::DecodeHex(kBip143Signed));
    ASSERT_EQ(signedSpend->GetInputs().size(), 2u);
    EXPECT_EQ(signedSpend->GetVersion(), 1u);
    EXPECT_EQ(signedSpend->GetLockTime(), 0x11u);
    EXPECT_EQ(EncodeHash(signedSpend->GetInputs()[1].GetPreviousOutput().GetHash()),
        "8ac60eb9575db5b2d987e29f301b5b819ea83a5c6579d282d189cc04b8e151ef");
    EXPECT_EQ(signedSpend->GetInputs()[1].GetPreviousOutput().GetIndex(), 1u);
    EXPECT_EQ(signedSpend->GetInputs()[1].GetSequence(), 0xffffffffu);
    EXPECT_TRUE(signedSpend->GetInputs()[0].GetWitness().IsEmpty());
    ASSERT_EQ(signedSpend->GetInputs()[1].GetWitness().GetItems().size(), 2u);
    EXPECT_EQ(signedSpend->GetInputs()[1].GetWitness().GetItems()[1].size(), 33u);
    EXPECT_EQ(signedSpend->GetOutputs()[1].GetValue(), 223450000u);
    EXPECT_EQ(kalvren::crypto::EncodeHex(signedSpend->GetOutputs()[1].GetScript().GetBytes()),
        "76a9143bde42dbee7e4dbe6a21b2d50ce2f0167faa815988ac");
}

// Bytes that are not exactly one transaction are none, whatever part of them is missing, added
// or encoded otherwise than nodes write it.
TEST(TransactionTest, BytesThatAreNotExactlyOneTransactionAreNone)
{
    const std::string legacy = kGenesisCoinbase;
    const std::string segwit = kBip143Signed;
    // The segwit form of a transaction without witness items (marker and flag after the version,
    // an empty witness before the lock time): its legacy form says the same.
    kalvren::crypto::Hash256 a {};
    a.fill(0xaa);
    const std::string plain = kalvren::crypto::EncodeHex(Spend({ { a, 0 } }, { 1000 }).Serialize());
    ASSERT_TRUE(Transaction::Parse(kalvren::crypto::DecodeHex(plain)));
    const std::string noWitness
        = plain.substr(0, 8) + "0001" + plain.substr(8, plain.size() - 16) + "00" + plain.substr(plain.size() - 8);
    const struct {
        const char* name;
        std::string hex;
    } cases[] = {
        { "nothing", "" },
        { "a version alone", "01000000" },
        { "a byte left over", legacy + "00" },
        { "the lock time cut short", legacy.substr(0, legacy.size() - 2) },
        { "a segwit flag of 2", segwit.substr(0, 10) + "02" + segwit.substr(12) },
        { "a witness cut short", segwit.substr(0, segwit.size() - 20) + segwit.substr(segwit.size() - 8) },
        { "segwit with no witness item", noWitness },
        { "an input count in three bytes where one does", "01000000fd0100" + legacy.substr(10) },
        { "more inputs than the bytes hold", "01000000fe00000001" + legacy.substr(10) },
        { "a script length beyond the bytes", legacy.substr(0, 82) + "ff" + legacy.substr(84) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Transaction::Parse(kalvren::crypto::DecodeHex(c.hex)));
    }
    for (std::size_t cut = 0; cut < segwit.size(); cut += 2)
        EXPECT_FALSE(Transaction::Parse(kalvren::crypto::DecodeHex(segwit.substr(0, cut)))) << "first " << cut / 2 << " bytes";
}

// Bytes are the transaction a txid names only when they hash to it, and never when their legacy
// form is 64 bytes long: those could be an inner node of a block's Merkle tree that a branch cut
// short proves.
TEST(TransactionTest, BytesAreTheNamedTransactionOnlyWhenTheyHashToItAndAreNo64ByteNode)
{
    kalvren::crypto::Hash256 a {};
    a.fill(0xaa);
    // One input with an empty script and one output: 60 bytes and the output script's.
    const auto sized = [&](std::size_t scriptSize) {
        Transaction transaction = Spend({ { a, 0 } }, {});
        transaction.AddOutput(Output(1000, Script(Bytes(scriptSize, 0x51))));
        return transaction;
    };
    Transaction witnessed = sized(4);
    witnessed.GetInputs()[0].SetWitness(Witness({ Bytes(32, 1) }));
    const Transaction other = sized(6);
    const struct {
        const char* name;
        Transaction transaction;
        bool named;
    } cases[] = {
        { "63 bytes", sized(3), true },
        { "64 bytes", sized(4), false },
        { "65 bytes", sized(5), true },
        { "64 bytes without its witness", witnessed, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.transaction.Serialize();
        ASSERT_TRUE(Transaction::Parse(bytes)) << "the bytes are a transaction";
        EXPECT_EQ(TransactionNamed(bytes, c.transaction.Hash()).has_value(), c.named);
        EXPECT_FALSE(TransactionNamed(bytes, other.Hash())) << "another txid";
    }
    EXPECT_EQ(sized(4).SerializedSize(false), 64u);
    const Bytes genesis = kalvren::crypto::DecodeHex(kGenesisCoinbase);
    EXPECT_TRUE(TransactionNamed(genesis, *DecodeHash(kGenesisCoinbaseTxid)));
    kalvren::crypto::Hash256 reversed = *DecodeHash(kGenesisCoinbaseTxid);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_FALSE(TransactionNamed(genesis, reversed)) << "the txid as shown is the hash reversed";
}

} // namespace transaction_test
