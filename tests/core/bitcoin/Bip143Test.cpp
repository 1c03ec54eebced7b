#include "bitcoin/Endorsement.h"
#include "bitcoin/SignatureHash.h"
#include "bitcoin/Transaction.h"
#include "crypto/Hex.h"

#include <gtest/gtest.h>

#include <algorithm>

// The native P2WPKH and P2WSH examples of BIP 143: every digest, every signature and the final
// transaction must come out byte for byte. The examples also carry legacy P2PK inputs, which
// exercise the legacy digest.
namespace bip143_test {

using namespace kalvren::bitcoin;
using Bytes = std::vector<std::uint8_t>;

Bytes Hex(const std::string& text) { return kalvren::crypto::DecodeHex(text); }
std::string Hex(const Bytes& bytes) { return kalvren::crypto::EncodeHex(bytes); }
std::string Hex(const kalvren::crypto::Hash256& hash) { return Hex(Bytes(hash.begin(), hash.end())); }

template <std::size_t N> std::array<std::uint8_t, N> Array(const std::string& text)
{
    const Bytes bytes = Hex(text);
    std::array<std::uint8_t, N> out {};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// An outpoint as the wire shows it: the hash bytes in internal order.
Input UnsignedInput(const std::string& hash, std::uint32_t index, std::uint32_t sequence)
{
    return Input(OutPoint(Array<32>(hash), index), Script(), sequence);
}

struct SigningCase {
    std::uint32_t index;
    std::string scriptCode;
    SignatureVersion version;
    std::uint8_t type;
    std::uint64_t value;
    std::string secretKey;
    std::string sighash; // empty where the example does not state it
    std::string endorsement;
};

// Each case comes out the same whether its digest is formed alone or from the midstate that all
// inputs of the transaction share.
void ExpectSignatures(const Transaction& transaction, const std::vector<SigningCase>& cases)
{
    const WitnessV0Midstate midstate(transaction);
    for (const WitnessV0Midstate* shared : { static_cast<const WitnessV0Midstate*>(nullptr), &midstate }) {
        for (const auto& c : cases) {
            SCOPED_TRACE("input " + std::to_string(c.index) + " endorsement " + c.endorsement
                + (shared ? " from the shared midstate" : ""));
            const Script scriptCode(Hex(c.scriptCode));
            if (!c.sighash.empty()) {
                EXPECT_EQ(Hex(SignatureHash(transaction, c.index, scriptCode, c.type, c.version, c.value, shared)),
                    c.sighash);
            }
            const auto endorsement = CreateEndorsement(
                Array<32>(c.secretKey), scriptCode, transaction, c.index, c.type, c.version, c.value, shared);
            ASSERT_TRUE(endorsement.has_value());
            EXPECT_LE(endorsement->size(), kMaxEndorsementSize);
            EXPECT_EQ(Hex(*endorsement), c.endorsement);
        }
    }
}

TEST(Bip143Test, NativeP2wpkh)
{
    Transaction transaction(1,
        { UnsignedInput("fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f", 0, 0xffffffee),
            UnsignedInput("ef51e1b804cc89d182d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a", 1, 0xffffffff) },
        { Output(112340000, Script(Hex("76a9148280b37df378db99f66f85c95a783a76ac7a6d5988ac"))),
            Output(223450000, Script(Hex("76a9143bde42dbee7e4dbe6a21b2d50ce2f0167faa815988ac"))) },
        0x11);
    EXPECT_EQ(Hex(transaction.Serialize()),
        "0100000002fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f0000000000eeffffffef51e1b804cc89d1"
        "82d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202cb206000000001976a9148280b37df378db99"
        "f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143bde42dbee7e4dbe6a21b2d50ce2f0167faa815988ac11000000");

    const auto publicKey = Hex("025476c2e83188368da1ff3e292e7acafcdb3566bb0ad253f62fc70f07aeee6357");
    kalvren::crypto::Hash160 keyHash = Array<20>("1d0f172a0ecb48aee1be1f2687d2963ae33f71a1");
    const std::string p2pkSignature =
        "30450221008b9d1dc26ba6a9cb62127b02742fa9d754cd3bebf337f7a55d114c8e5cdd30be022040529b194ba3f9281a99f2b1c0a19c"
        "0489bc22ede944ccf4ecbab4cc618ef3ed01";
    const std::string p2wpkhSignature =
        "304402203609e17b84f6a7d30c80bfa610b5b4542f32a8a0d5447a12fb1366d7f01cc44a0220573a954c4518331561406f90300e8f"
        "3358f51928d43c212a8caed02de67eebee01";
    ExpectSignatures(transaction,
        {
            { 0, "2103c9f4836b9a4f77fc0d81f7bcb01b7f1b35916864b9476c241ce9fc198bd25432ac", SignatureVersion::Legacy,
                sighash::kAll, 625000000, "bbc27228ddcb9209d7fd6f36b02f7dfa6252af40bb2f1cbc7a557da8027ff866", "",
                p2pkSignature },
            { 1, Hex(Script::PayKeyHash(keyHash).GetBytes()), SignatureVersion::WitnessV0, sighash::kAll, 600000000,
                "619c335025c7f4012e556c2a58b2506e30b8511b53ade95ea316fd8c3286feb9",
                "c37af31116d1b27caf68aae9e3ac82f1477929014d5b917657d0eb49478cb670", p2wpkhSignature },
        });

    transaction.GetInputs()[0].SetScript(std::move(Script().AddPush(Hex(p2pkSignature))));
    transaction.GetInputs()[1].SetWitness(Witness({ Hex(p2wpkhSignature), publicKey }));
    EXPECT_EQ(Hex(transaction.Serialize()),
        "01000000000102fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f00000000494830450221008b9d1dc2"
        "6ba6a9cb62127b02742fa9d754cd3bebf337f7a55d114c8e5cdd30be022040529b194ba3f9281a99f2b1c0a19c0489bc22ede944ccf4"
        "ecbab4cc618ef3ed01eeffffffef51e1b804cc89d182d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff"
        "02202cb206000000001976a9148280b37df378db99f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143bde42dbee7e4d"
        "be6a21b2d50ce2f0167faa815988ac000247304402203609e17b84f6a7d30c80bfa610b5b4542f32a8a0d5447a12fb1366d7f01cc44a"
        "0220573a954c4518331561406f90300e8f3358f51928d43c212a8caed02de67eebee0121025476c2e83188368da1ff3e292e7acafcdb"
        "3566bb0ad253f62fc70f07aeee635711000000");
    // The legacy form drops marker, flag and witnesses, and so does the txid.
    EXPECT_EQ(transaction.SerializedSize(false), transaction.SerializedSize(true) - 2 - 1 - 1 - 72 - 34);
    EXPECT_NE(transaction.Hash(), transaction.WitnessHash());
}

TEST(Bip143Test, NativeP2wshWithCodeSeparatorAndSingle)
{
    Transaction transaction(1,
        { UnsignedInput("fe3dc9208094f3ffd12645477b3dc56f60ec4fa8e6f5d67c565d1c6b9216b36e", 0, 0xffffffff),
            UnsignedInput("0815cf020f013ed6cf91d29f4202e8a58726b1ac6c79da47c23d1bee0a6925f8", 0, 0xffffffff) },
        { Output(5000000000, Script(Hex("76a914a30741f8145e5acadf23f751864167f32e0963f788ac"))) }, 0);
    EXPECT_EQ(Hex(transaction.Serialize()),
        "0100000002fe3dc9208094f3ffd12645477b3dc56f60ec4fa8e6f5d67c565d1c6b9216b36e0000000000ffffffff0815cf020f013ed6"
        "cf91d29f4202e8a58726b1ac6c79da47c23d1bee0a6925f80000000000ffffffff0100f2052a010000001976a914a30741f8145e5aca"
        "df23f751864167f32e0963f788ac00000000");

    const std::string witnessScript = "21026dccc749adc2a9d0d89497ac511f760f45c47dc5ed9cf352a58ac706453880aeadab210255a9"
                                      "626aebf5e29c0e6538428ba0d1dcf6ca98ffdf086aa8ced5e0d0215ea465ac";
    const std::string p2pkSignature = "304402200af4e47c9b9629dbecc21f73af989bdaa911f7e6f6c2e9394588a3aa68f81e9902204f3fcf"
                                      "6ade7e5abb1295b6774c8e0abd94ae62217367096bc02ee5e435b67da201";
    const std::string firstKeySignature = "3044022027dc95ad6b740fe5129e7e62a75dd00f291a2aeb1200b84b09d9e3789406b6c00220"
                                          "1a9ecd315dd6a0e632ab20bbb98948bc0c6fb204f2c286963bb48517a7058e2703";
    const std::string secondKeySignature = "304402200de66acf4527789bfda55fc5459e214fa6083f936b430a762c629656216805ac02"
                                           "20396f550692cd347171cbc1ef1f51e15282e837bb2b30860dc77c8f78bc8501e503";
    ExpectSignatures(transaction,
        {
            { 0, "21036d5c20fa14fb2f635474c1dc4ef5909d4568e5569b79fc94d3448486e14685f8ac", SignatureVersion::Legacy,
                sighash::kAll, 156250000, "b8f28a772fccbf9b4f58a4f027e07dc2e35e7cd80529975e292ea34f84c4580c", "",
                p2pkSignature },
            // SINGLE without an output at index 1 commits to no output at all.
            { 1, witnessScript, SignatureVersion::WitnessV0, sighash::kSingle, 4900000000,
                "8e02b539b1500aa7c81cf3fed177448a546f19d2be416c0c61ff28e577d8d0cd",
                "82dde6e4f1e94d02c2b7ad03d2115d691f48d064e9d52f58194a6637e4194391", firstKeySignature },
            // After the executed OP_CODESEPARATOR only the rest of the script is signed.
            { 1, "210255a9626aebf5e29c0e6538428ba0d1dcf6ca98ffdf086aa8ced5e0d0215ea465ac", SignatureVersion::WitnessV0,
                sighash::kSingle, 4900000000, "86bf2ed75935a0cbef03b89d72034bb4c189d381037a5ac121a70016db8896ec",
                "fef7bd749cce710c5c052bd796df1af0d935e59cea63736268bcbe2d2134fc47", secondKeySignature },
        });

    transaction.GetInputs()[0].SetScript(std::move(Script().AddPush(Hex(p2pkSignature))));
    transaction.GetInputs()[1].SetWitness(
        Witness({ Hex(secondKeySignature), Hex(firstKeySignature), Hex(witnessScript) }));
    EXPECT_EQ(Hex(transaction.Serialize()),
        "01000000000102fe3dc9208094f3ffd12645477b3dc56f60ec4fa8e6f5d67c565d1c6b9216b36e000000004847304402200af4e47c9b"
        "9629dbecc21f73af989bdaa911f7e6f6c2e9394588a3aa68f81e9902204f3fcf6ade7e5abb1295b6774c8e0abd94ae62217367096bc0"
        "2ee5e435b67da201ffffffff0815cf020f013ed6cf91d29f4202e8a58726b1ac6c79da47c23d1bee0a6925f80000000000ffffffff01"
        "00f2052a010000001976a914a30741f8145e5acadf23f751864167f32e0963f788ac000347304402200de66acf4527789bfda55fc545"
        "9e214fa6083f936b430a762c629656216805ac0220396f550692cd347171cbc1ef1f51e15282e837bb2b30860dc77c8f78bc8501e503"
        "473044022027dc95ad6b740fe5129e7e62a75dd00f291a2aeb1200b84b09d9e3789406b6c002201a9ecd315dd6a0e632ab20bbb98948"
        "bc0c6fb204f2c286963bb48517a7058e27034721026dccc749adc2a9d0d89497ac511f760f45c47dc5ed9cf352a58ac706453880aead"
        "ab210255a9626aebf5e29c0e6538428ba0d1dcf6ca98ffdf086aa8ced5e0d0215ea465ac00000000");
}

TEST(Bip143Test, NativeP2wshSingleAnyoneCanPayIgnoresOtherInputs)
{
    Transaction transaction(1,
        { UnsignedInput("e9b542c5176808107ff1df906f46bb1f2583b16112b95ee5380665ba7fcfc001", 0, 0xffffffff),
            UnsignedInput("80e68831516392fcd100d186b3c2c7b95c80b53c77e77c35ba03a66b429a2a1b", 0, 0xffffffff) },
        { Output(10000000, Script(Hex("76a914de4b231626ef508c9a74a8517e6783c0546d6b2888ac"))),
            Output(10000000, Script(Hex("76a9146648a8cd4531e1ec47f35916de8e259237294d1e88ac"))) },
        0);
    const std::uint8_t type = sighash::kSingle | sighash::kAnyoneCanPay;
    const std::string key = "f52b3484edd96598e02a9c89c4492e9c1e2031f471c49fd721fe68b3ce37780d";
    const std::string firstSignature = "3045022100f6a10b8604e6dc910194b79ccfc93e1bc0ec7c03453caaa8987f7d6c341356600220"
                                       "6216229ede9b4d6ec2d325be245c5b508ff0339bf1794078e20bfe0babc7ffe683";
    const std::string secondSignature = "30440220032521802a76ad7bf74d0e2c218b72cf0cbc867066e2e53db905ba37f130397e0220"
                                        "7709e2188ed7f08f4c952d9d13986da504502b8c3be59617e043552f506c46ff83";
    ExpectSignatures(transaction,
        {
            { 0, "0063ab68210392972e2eb617b2388771abe27235fd5ac44af8e61693261550447a4c3e39da98ac",
                SignatureVersion::WitnessV0, type, 16777215, key,
                "e9071e75e25b8a1e298a72f0d2e9f4f95a0f5cdf86a533cda597eb402ed13b3a", firstSignature },
            { 1, "68210392972e2eb617b2388771abe27235fd5ac44af8e61693261550447a4c3e39da98ac",
                SignatureVersion::WitnessV0, type, 16777215, key,
                "cd72f1f1a433ee9df816857fad88d8ebd97e09a75cd481583eb841c330275e54", secondSignature },
        });
}

TEST(Bip143Test, RefusesWhatCannotBeSignedSafely)
{
    const Transaction transaction(2, { UnsignedInput(std::string(64, '1'), 0, 0xffffffff) },
        { Output(1000, Script::PayWitnessKeyHash({})) }, 0);
    const SecretKey key = Array<32>("619c335025c7f4012e556c2a58b2506e30b8511b53ade95ea316fd8c3286feb9");
    const Script code = Script::PayKeyHash({});
    SecretKey order {}; // the curve order n itself: not a valid secret
    const Bytes n = Hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    std::copy(n.begin(), n.end(), order.begin());

    EXPECT_FALSE(CreateEndorsement(SecretKey {}, code, transaction, 0, sighash::kAll, SignatureVersion::WitnessV0, 1));
    EXPECT_FALSE(CreateEndorsement(order, code, transaction, 0, sighash::kAll, SignatureVersion::WitnessV0, 1));
    EXPECT_FALSE(CreateEndorsement(key, code, transaction, 1, sighash::kAll, SignatureVersion::WitnessV0, 1));
    // Legacy SINGLE beyond the outputs would sign the constant 1, valid for any transaction.
    const Transaction twoInputs(2,
        { UnsignedInput(std::string(64, '1'), 0, 0xffffffff), UnsignedInput(std::string(64, '2'), 0, 0xffffffff) },
        { Output(1000, Script::PayWitnessKeyHash({})) }, 0);
    EXPECT_FALSE(CreateEndorsement(key, code, twoInputs, 1, sighash::kSingle, SignatureVersion::Legacy, 1));
    EXPECT_TRUE(CreateEndorsement(key, code, twoInputs, 1, sighash::kSingle, SignatureVersion::WitnessV0, 1));
    EXPECT_THROW(SignatureHash(transaction, 1, code, sighash::kAll, SignatureVersion::Legacy, 0), std::out_of_range);
}

} // namespace bip143_test
