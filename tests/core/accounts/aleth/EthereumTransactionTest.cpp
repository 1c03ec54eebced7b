/*
 * Checks building, signing, encoding and decoding of legacy Ethereum transactions without a node.
 * Skeletons or raw bytes become transactions, whose encoding, hash, sender and signature are
 * compared with fixed vectors, with published ones, or with each other through a round trip. Small
 * helpers turn hex into bytes, addresses and secrets and back. Later tests cover the edges: short
 * r values, missing signatures, signing again, chain ids carried in v, and the limit for a low s.
 */
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Exceptions.h"
#include "accounts/aleth/RLP.h"
#include "accounts/aleth/SHA3.h"
#include "accounts/aleth/Transaction.h"

#include <gtest/gtest.h>

#include <string>

namespace ethereum_transaction_test {

using dev::Address;
using dev::bytes;
using dev::FixedHash;
using dev::Secret;
using dev::u256;
using dev::eth::Transaction;
using dev::eth::TransactionSkeleton;

// Raise makes a mistyped vector fail loudly instead of turning into empty bytes.
bytes hexBytes(std::string const& text) { return dev::fromHex(text, dev::WhenError::Raise); }

template <unsigned N>
std::string hexOf(FixedHash<N> const& hash)
{
    // No prefix here, because the expected constants in these tests are written without 0x.
    return dev::toHex(hash.begin(), hash.end());
}

std::string hexOf(bytes const& data) { return dev::toHex(data.begin(), data.end()); }

Secret secretOf(std::string const& hex) { return Secret(hexBytes(hex)); }

// ganache's deterministic account 0.
std::string const Account0Secret = "4f3ab29ea27896e18cf69efbdf27ae450dd310fb7319051aa6a5068dcd34d516";
std::string const Account0Address = "90f8bf6a479f320ead074411a4b0e7944ea8c9c1";

u256 const OneEther = u256("1000000000000000000");

// The sender is left unset, so a right sender in a test can only come from the signature, unless
// the test names one itself.
TransactionSkeleton transfer(u256 nonce, u256 gasPrice, Address const& to, u256 value)
{
    TransactionSkeleton skeleton;
    skeleton.to = to;
    skeleton.value = value;
    skeleton.nonce = nonce;
    skeleton.gasPrice = gasPrice;
    skeleton.gas = 21000;
    return skeleton;
}

TEST(EthereumTransactionTest, SkeletonNumbersStartUnset)
{
    TransactionSkeleton const skeleton;
    EXPECT_FALSE(skeleton.creation);
    // Invalid256 is the largest 256-bit number, which is why adding 1 wraps to 0 below. It marks
    // nonce, gas and gas price as not chosen yet, while the value simply starts at 0.
    EXPECT_EQ(skeleton.nonce, dev::eth::Invalid256);
    EXPECT_EQ(skeleton.gas, dev::eth::Invalid256);
    EXPECT_EQ(skeleton.gasPrice, dev::eth::Invalid256);
    EXPECT_EQ(dev::eth::Invalid256 + 1, 0);
    EXPECT_EQ(skeleton.value, 0);
}

TEST(EthereumTransactionTest, TransferMatchesTheNodeAcceptedVector)
{
    // Signed the same way by another signer and mined by ganache with this hash.
    Address const to = dev::toAddress(std::string(40, '1'));
    Transaction const tx(transfer(0, 2000000000, to, OneEther), secretOf(Account0Secret));
    bytes const raw = tx.encode(dev::eth::SignatureAppended);
    // Read item by item: f86b is a list of 107 bytes, 80 the nonce 0, 8477359400 the price of 2
    // gwei, 825208 the gas 21000, 94 the header of the 20-byte recipient, 880de0b6b3a7640000 one
    // ether, 80 the empty data, 1c the v of 28, and a0 opens the 32-byte r.
    std::string const rawStart = "f86b80847735940082520894" + std::string(40, '1') + "880de0b6b3a7640000801ca08fbef896";
    EXPECT_EQ(hexOf(raw).substr(0, rawStart.size()), rawStart);
    EXPECT_EQ(hexOf(tx.sha3()), "9a1b885a62abcb36ac130c23177f9dbb79675e3a67a88a65c217f51c925e1941");
    EXPECT_EQ(tx.rawV(), 28);
    EXPECT_EQ(hexOf(tx.sender()), Account0Address);

    // Decoding our own raw bytes gives the same transaction back.
    Transaction const decoded(raw, dev::eth::CheckSender);
    EXPECT_EQ(hexOf(decoded.sender()), Account0Address);
    EXPECT_EQ(decoded.sha3(), tx.sha3());
    // Without an argument, encode includes the signature.
    EXPECT_EQ(decoded.encode(), raw);
    EXPECT_FALSE(decoded.chainId());
}

TEST(EthereumTransactionTest, SignedFormsOfATransfer)
{
    Address const to = dev::toAddress(std::string("3535353535353535353535353535353535353535"));
    Transaction const tx(transfer(9, u256("20000000000"), to, OneEther), secretOf(std::string(64, '4')));

    bytes const unsigned_ = tx.encode(dev::eth::SignatureOmitted);
    // The unsigned form has just the six items up to the data. Its header e9 is 0xc0 + 41: 1 byte
    // of nonce, 6 of price, 3 of gas, 21 of recipient, 9 of value and 1 of data.
    EXPECT_EQ(hexOf(unsigned_), "e9098504a817c80082520894" + std::string("3535353535353535353535353535353535353535")
            + "880de0b6b3a764000080");
    // This is the hash that gets signed, so it must cover exactly the unsigned bytes, with no
    // chain id added.
    EXPECT_EQ(tx.sha3(dev::eth::SignatureOmitted), dev::sha3(dev::bytesConstRef(unsigned_)));

    bytes const raw = tx.encode();
    dev::eth::SignatureStruct const& signature = tx.signature();
    // The full size is 2 header bytes, the 41 bytes of the unsigned items, 1 for v and 33 each for
    // r and s, which makes 110. A zero first byte of r or s is not written and saves one byte. The
    // header f86c below states 108, the size without the header itself, and v follows at index 43.
    std::size_t const expectedSize = 110 - (signature.r[0] == 0) - (signature.s[0] == 0);
    ASSERT_EQ(raw.size(), expectedSize);
    EXPECT_EQ(hexOf(bytes(raw.begin(), raw.begin() + 43)), "f86c" + hexOf(unsigned_).substr(2));
    EXPECT_TRUE(raw[43] == 0x1b || raw[43] == 0x1c);
    EXPECT_EQ(tx.rawV(), 27 + signature.v);
    // Our own signing has to yield the lower of the two possible s values.
    EXPECT_NO_THROW(tx.checkLowS());

    // The transaction hash is the Keccak of the raw form, and it is kept.
    EXPECT_EQ(tx.sha3(), dev::sha3(dev::bytesConstRef(raw)));
    EXPECT_EQ(tx.sha3(), tx.sha3());
}

TEST(EthereumTransactionTest, RecipientAndCreationItems)
{
    Secret const secret = secretOf(Account0Secret);
    // An address is a byte string of fixed length, so its leading zeros must survive encoding,
    // whereas numbers lose theirs.
    Address const leadingZeros = dev::toAddress(std::string("0000000000000000000000000000000000000001"));
    Transaction const call(transfer(0, 1, leadingZeros, 0), secret);
    bytes const callRaw = call.encode();
    dev::RLP const callItems(callRaw);
    // The nine items in order are nonce, gas price, gas, recipient, value, data, v, r and s.
    // Indexes 0, 4 and 5 below are therefore the nonce, the value and the data.
    ASSERT_EQ(callItems.items(), 9u);
    EXPECT_EQ(hexOf(callItems[3].data().toVector()), "94" + std::string(38, '0') + "01");
    EXPECT_EQ(call.kind(), Transaction::KindCall);
    // Zero numbers and empty data are the empty string.
    for (std::size_t index : { 0u, 4u, 5u })
        EXPECT_EQ(hexOf(callItems[index].data().toVector()), "80") << index;

    TransactionSkeleton creation = transfer(0, 1, leadingZeros, 0);
    // The flag wins over the recipient: the skeleton still names an address, yet the recipient
    // item is written empty.
    creation.creation = true;
    creation.data = hexBytes("6000");
    Transaction const created(creation, secret);
    EXPECT_EQ(created.kind(), Transaction::KindCreation);
    EXPECT_EQ(hexOf(dev::RLP(created.encode())[3].data().toVector()), "80");

    // The contract-creation constructor gives the same transaction.
    Transaction const direct(u256(0), u256(1), u256(21000), hexBytes("6000"), u256(0), secret);
    EXPECT_EQ(direct.encode(), created.encode());
    EXPECT_EQ(hexOf(direct.sender()), Account0Address);
}

TEST(EthereumTransactionTest, ShortSignatureNumbersLoseTheirLeadingZeros)
{
    Secret const secret = secretOf(Account0Secret);
    Address const to = dev::toAddress(std::string(40, '2'));
    // About one signature in 256 has an r below 2^248.
    for (unsigned nonce = 0; nonce < 5000; ++nonce) {
        // Each nonce changes the signed hash and with it r, so the loop simply tries until one
        // fits. With odds of 1 in 256, 5000 tries practically cannot all miss, and deterministic
        // signing makes every run find the same nonce.
        Transaction const tx(transfer(nonce, 1, to, 0), secret);
        if (tx.signature().r[0] != 0)
            continue;
        bytes const raw = tx.encode();
        dev::RLP const items(raw);
        bytes const r = items[7].data().toVector();
        EXPECT_LE(r.size(), 32u);
        // The item still carries its header byte, so a 31-byte r gives a size of 32 and the header
        // 0x80 + 31 = 0x9f. The byte after it must not be zero, since numbers are written in their
        // shortest form.
        EXPECT_EQ(r[0], 0x80 + r.size() - 1);
        EXPECT_NE(r[1], 0);
        Transaction const decoded(raw, dev::eth::CheckSender);
        // The decoder has to put the dropped zeros back in front; padding at the end would give
        // another r and another sender.
        EXPECT_EQ(decoded.signature().r, tx.signature().r);
        EXPECT_EQ(hexOf(decoded.sender()), Account0Address);
        return;
    }
    FAIL() << "no signature with a short r";
}

TEST(EthereumTransactionTest, ZeroSecretLeavesItUnsigned)
{
    TransactionSkeleton skeleton = transfer(0, 1, Address(), 0);
    skeleton.from = dev::toAddress(std::string(40, '7'));
    // Zero is no valid key, yet construction does not throw. What fails is whatever needs the
    // signature afterwards.
    Transaction const tx(skeleton, Secret());
    EXPECT_THROW(tx.encode(), dev::TransactionIsUnsigned);
    EXPECT_THROW(tx.sha3(), dev::TransactionIsUnsigned);
    EXPECT_THROW(tx.signature(), dev::TransactionIsUnsigned);
    EXPECT_THROW(tx.rawV(), dev::TransactionIsUnsigned);
    EXPECT_THROW(tx.checkLowS(), dev::TransactionIsUnsigned);
    // The unsigned form stays available, as it is what a signer needs.
    EXPECT_NO_THROW(tx.encode(dev::eth::SignatureOmitted));
    // Until it is signed, the sender is the one the skeleton names.
    EXPECT_EQ(tx.sender(), skeleton.from);

    Transaction const creation(u256(0), u256(1), u256(21000), bytes(), u256(0), Secret());
    EXPECT_THROW(creation.encode(), dev::TransactionIsUnsigned);
    // This constructor takes no sender and there is no signature to recover one from, so the zero
    // address is the answer.
    EXPECT_EQ(creation.safeSender(), dev::ZeroAddress);
}

TEST(EthereumTransactionTest, SigningDescribesTheSigner)
{
    // A skeleton naming a wrong sender, then signed: the sender is the signer's.
    TransactionSkeleton skeleton = transfer(3, 1, dev::toAddress(std::string(40, '3')), 5);
    skeleton.from = dev::toAddress(std::string(40, '7'));
    Transaction tx(skeleton, secretOf(Account0Secret));
    EXPECT_EQ(hexOf(tx.sender()), Account0Address);

    // Signing again with another key replaces the signature, the hash and the sender.
    FixedHash<32> const firstHash = tx.sha3();
    Secret const other = secretOf("6cb1b575badc8439394fb8aff43df17546262500b7075255c00f505012baf054");
    // Hash and sender have both been read by now, so anything kept from the first signature must
    // be dropped here, or the checks below would see old values.
    tx.sign(other);
    EXPECT_EQ(hexOf(tx.sender()), "ffcf8fdee72ac11b5c542428b35eef5769c409f0");
    EXPECT_NE(tx.sha3(), firstHash);
    EXPECT_EQ(tx.sha3(), dev::sha3(dev::bytesConstRef(tx.encode())));

    // A secret that gives no signature leaves the transaction as it was.
    bytes const before = tx.encode();
    tx.sign(Secret());
    EXPECT_EQ(tx.encode(), before);
}

// Legacy transactions of the public Ethereum test suite with their published sender and hash.
struct Published {
    char const* name;
    char const* rlp;
    char const* sender;
    char const* hash;
};
// Tests further down pick entries by position: 3 as one without a chain id, 7 for its s at the
// limit, and 10 for its chain id. Add new entries at the end, or adjust those indexes.
Published const PublishedTransactions[] = {
    { "AddressLessThan20Prefixed0",
        "f85f800182520894000000000000000000000000000b9331677e6ebf0a801ca098ff921201554726367d2be8c804a7ff89ccf285ebc57d"
        "ff8ae4c44b9c19ac4aa02887321be575c8095f789dd4c743dfe42c1820f9231f98a962b210e3ac2452a3",
        "aeed6ced7a2af49a8ff0dca6a0811e40462a6d4d", "99354ff47d8a69e44f42fc706213a8b3ba1285184ce53611572a089db2b2d9f1" },
    { "DataTestFirstZeroBytes",
        "f87c80018261a894095e7baea6a6c7c4c2dfeb977efac326af552d870a9d0000000000000000000000000010000000000000000000000000"
        "0000001ba048b55bfa915ac795c431978d8a6a992b628d557da5ff759b307d495a36649353a01fffd310ac743f371de3b9f7f9cb56c0b28a"
        "d43601b4ab949f53faa07bd2c804",
        "11a09dc2997c24ff70253d032437d68a03267354", "375dadad71b4cfb9d436bf20e7df89bfa1503b603ed30f2bb221f94951f1dc7c" },
    { "RightVRSTest",
        "f85f030182520894b94f5374fce5edbc8e2a8697c15331677e6ebf0b0a801ca098ff921201554726367d2be8c804a7ff89ccf285ebc57dff"
        "8ae4c44b9c19ac4aa01887321be575c8095f789dd4c743dfe42c1820f9231f98a962b210e3ac2452a3",
        "58d79230fc81a042315da7d243272798e27cb40c", "1cbb233404f49e96cb795d0ea74f485eca2c41a216e0ce80694cef4dd7a45b50" },
    { "SenderTest",
        "f85f800182520894095e7baea6a6c7c4c2dfeb977efac326af552d870a801ba048b55bfa915ac795c431978d8a6a992b628d557da5ff759b"
        "307d495a36649353a01fffd310ac743f371de3b9f7f9cb56c0b28ad43601b4ab949f53faa07bd2c804",
        "963f4a0d8a11b758de8d5b99ab4ac898d6438ea6", "ecb3ece1b90ea15a2360b99abc98ae56bd6bec7d14d5ce16ca4e814b44e4438d" },
    { "TransactionWithHihghNonce256",
        "f87fa0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0182520894095e7baea6a6c7c4c2dfeb977efac326"
        "af552d8780801ba048b55bfa915ac795c431978d8a6a992b628d557da5ff759b307d495a36649353a01fffd310ac743f371de3b9f7f9cb56"
        "c0b28ad43601b4ab949f53faa07bd2c804",
        "d4371a5ce719f358580132061172bd601bc59842", "77e4f325a40922b8227be4b6a1a36104f064e08f06d6776c51453b6e05d61a59" },
    { "TransactionWithRSvalue1", "df800182520894095e7baea6a6c7c4c2dfeb977efac326af552d870b801b0101",
        "98c188f183d4e93ff2bffadd145f39b4a792ed85", "7d442ef4740397ced8ba3f0de71405e8d0bd4c4b5b79b20c83374b9949904db4" },
    { "TransactionWithRvaluePrefixed00",
        "f850800182520894095e7baea6a6c7c4c2dfeb977efac326af552d870b801b910ebaaedce6af48a03bbfd25e8cd0364141a01fffd310ac74"
        "3f371de3b9f7f9cb56c0b28ad43601b4ab949f53faa07bd2c804",
        "59805be0fb22cec65ee107f39f51d2a54cf8c522", "9f8de48be7398c8fa787bef9c201c0dc73fb8b3764f9ecfaaa5c88e30f267941" },
    { "TransactionWithSvalueEqual_c_secp256k1n_x05",
        "f85f800182520894095e7baea6a6c7c4c2dfeb977efac326af552d870b801ba048b55bfa915ac795c431978d8a6a992b628d557da5ff759b"
        "307d495a36649353a07fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0",
        "b284109d8e781949638d995c19f8feba0268191c", "598c2fd732a2a602924a91a5108c1b690c5dee2ecd0b1d3733f0faae92cee470" },
    { "Vitalik_12 (contract creation)",
        "f8610e80830493e080809560f2ff61000080610011600039610011565b6000f31ca0a310f4d0b26207db76ba4e1e6e7cf1857ee3aa8559bc"
        "bc399a6b09bfea2d30b4a06dff38c645a1486651a717ddf3daccb4fd9a630871ecea0758ddfcf2774f9bc6",
        "874b54a8bd152966d63f706bae1ffeb0411921e5", "db38325f4c7a9917a611fd09694492c23b0ec357a68ab5cbf905fc9757b9919a" },
    { "Vitalik_14 (contract creation with value)",
        "f8610f80830493e080019560f3ff61000080610011600039610011565b6000f31ba0af2944b645e280a35789aacfce7e16a8d57b43a0076d"
        "fd564bdc0395e3576324a05272a0013f198713128bb0e3da43bb03ec7224c5509d4cabbe39fd31c36b5786",
        "874b54a8bd152966d63f706bae1ffeb0411921e5", "d9a26fff8704b137b592b07b64a86eac555dc347c87ae7fe1d2fe824d12427e5" },
    { "Vitalik_1 (chain id 1)",
        "f864808504a817c800825208943535353535353535353535353535353535353535808025a0044852b2a670ade5407e78fb2863c51de9fcb9"
        "6542a07186fe3aeda6bb8a116da0044852b2a670ade5407e78fb2863c51de9fcb96542a07186fe3aeda6bb8a116d",
        "f0f6f18bca1b28cd68e4357452947e021241e9ce", "b1e2188bc490908a78184e4818dca53684167507417fdb4c09c2d64d32a9896a" },
};

TEST(EthereumTransactionTest, PublishedTransactionsDecodeToTheirSenderAndHash)
{
    for (Published const& published : PublishedTransactions) {
        SCOPED_TRACE(published.name);
        bytes const raw = hexBytes(published.rlp);
        Transaction const tx(raw, dev::eth::CheckSender);
        EXPECT_EQ(hexOf(tx.sender()), published.sender);
        EXPECT_EQ(hexOf(tx.sha3()), published.hash);
        // Writing it again gives the same bytes.
        EXPECT_EQ(tx.encode(), raw);
    }
}

TEST(EthereumTransactionTest, DecoderReadsChainIdFromV)
{
    std::string const vitalik1 = PublishedTransactions[10].rlp;
    // The match starts at the empty data item 80, followed by v as 25 and the header a0 of r.
    // Skipping two characters lands on v.
    std::size_t const vAt = vitalik1.find("8025a0") + 2;
    struct Case {
        char const* v;
        std::uint64_t chainId;
        dev::byte recoveryId;
    };
    // With a chain id, v is 35 + 2 * chain id + recovery id. So 0x25 = 37 gives chain 1 and
    // recovery 0, 0x26 = 38 gives chain 1 and recovery 1, and 0x0a95 = 2709 gives chain 1337 and
    // recovery 0, since 2709 - 35 = 2674.
    for (Case const c : { Case { "25", 1, 0 }, Case { "26", 1, 1 }, Case { "820a95", 1337, 0 } }) {
        std::string text = vitalik1;
        // Two hex characters, the old one-byte v, are replaced. The form 820a95 takes three bytes,
        // so the list grows from 0x64 = 100 to 0x66 = 102 bytes and its length byte has to follow.
        text.replace(vAt, 2, c.v);
        // The list header counts the longer v.
        if (std::string(c.v).size() > 2)
            text.replace(2, 2, "66");
        // An edited v no longer belongs to what was signed, so these cases check the parsed
        // numbers and leave the sender out.
        Transaction const tx(hexBytes(text), dev::eth::CheckSignature);
        // An assertion that stops the test, because the next line dereferences the optional.
        ASSERT_TRUE(tx.chainId()) << c.v;
        EXPECT_EQ(*tx.chainId(), c.chainId) << c.v;
        EXPECT_EQ(tx.signature().v, c.recoveryId) << c.v;
        EXPECT_EQ(hexOf(tx.encode()), text) << c.v;
        EXPECT_NO_THROW(tx.checkChainId(c.chainId));
        EXPECT_THROW(tx.checkChainId(c.chainId + 1), dev::InvalidSignature);
    }

    // A transaction without chain id passes every chain id check.
    Transaction const legacy(hexBytes(PublishedTransactions[3].rlp), dev::eth::CheckSender);
    EXPECT_FALSE(legacy.chainId());
    EXPECT_NO_THROW(legacy.checkChainId(1));
    EXPECT_NO_THROW(legacy.checkChainId(1337));
}

TEST(EthereumTransactionTest, ZeroSignatureCarriesTheChainId)
{
    // r = s = 0 and v = 1.
    bytes const raw = hexBytes("df800182520894095e7baea6a6c7c4c2dfeb977efac326af552d870b80018080");
    Transaction const tx(raw, dev::eth::CheckSender);
    ASSERT_TRUE(tx.chainId());
    // With r and s both zero, v is taken as the chain id itself, not through the 35 + 2 * id rule.
    EXPECT_EQ(*tx.chainId(), 1u);
    // There is no signature to recover a signer from, so a fixed address stands in for the sender.
    EXPECT_EQ(tx.sender(), dev::MaxAddress);
    EXPECT_EQ(tx.encode(), raw);
}

TEST(EthereumTransactionTest, HighSIsDecodedButFailsTheLowSCheck)
{
    // TransactionWithSvalueHigh: s = n - 1.
    Transaction const tx(hexBytes("f85f800182520894095e7baea6a6c7c4c2dfeb977efac326af552d870b801ba048b55bfa915ac795c43197"
                                  "8d8a6a992b628d557da5ff759b307d495a36649353a0fffffffffffffffffffffffffffffffebaaedce6af"
                                  "48a03bbfd25e8cd0364140"),
        dev::eth::CheckSignature);
    // Of s and n - s, the low one is at most half the curve order n. Here s is n - 1, far above
    // that, and the check is separate from decoding, which accepted it.
    EXPECT_THROW(tx.checkLowS(), dev::InvalidSignature);
    // The s of this entry is exactly n / 2 rounded down, the largest value that still counts as
    // low, so the limit itself must pass.
    EXPECT_NO_THROW(Transaction(hexBytes(PublishedTransactions[7].rlp), dev::eth::CheckSignature).checkLowS());
}

} // namespace ethereum_transaction_test
