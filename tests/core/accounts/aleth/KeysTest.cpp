/*
 * Follows an account from its secret to its public key and address, and from a signature back to
 * the public key. Expected values are known accounts, or relations between calls: a key compressed
 * here must expand to itself, and a recovered key must equal the one derived from the secret. Key
 * and signature functions answer unusable input with an all-zero result that tests false, while
 * malformed address text throws InvalidAddress, so the two kinds of failure are checked
 * differently.
 */
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Exceptions.h"
#include "accounts/aleth/Keys.h"
#include "accounts/aleth/RLPStream.h"
#include "accounts/aleth/SHA3.h"
#include "accounts/aleth/SignatureStruct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace keys_test {

using dev::Address;
using dev::FixedHash;
using dev::Public;
using dev::PublicCompressed;
using dev::Secret;
using dev::Signature;

// The order n of the secp256k1 group. Usable secrets, and the r and s of a signature, lie from 1
// to n - 1, so n itself is the first value too large.
std::string const Order = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// Checks the length itself because a FixedHash built from the wrong number of bytes is just zero,
// which would let a mistyped constant pass for a deliberate zero. The check is EXPECT because
// ASSERT cannot be used in a function that returns a value.
template <unsigned N>
FixedHash<N> hashOf(std::string const& hex)
{
    dev::bytes const bytes = dev::fromHex(hex, dev::WhenError::Raise);
    EXPECT_EQ(bytes.size(), N) << hex;
    return FixedHash<N>(bytes);
}

Secret secretOf(std::string const& hex) { return Secret(hashOf<32>(hex)); }

template <unsigned N>
std::string hexOf(FixedHash<N> const& hash)
{
    return dev::toHex(hash.begin(), hash.end());
}

// Turns the 64-byte key, X followed by Y, into the 33-byte form: a prefix and X. The prefix
// carries the parity of Y, read from the lowest bit of its last byte: 0x02 for even, 0x03 for odd.
// With X this is enough to find Y again.
PublicCompressed compress(Public const& key)
{
    PublicCompressed compressed;
    compressed[0] = (key[63] & 1) ? 0x03 : 0x02;
    std::copy(key.begin(), key.begin() + 32, compressed.begin() + 1);
    return compressed;
}

// Gives each index its own message hash, so that signing tests have many different inputs and
// repeat exactly on each run.
FixedHash<32> hashOfIndex(int index) { return dev::sha3(dev::bytesConstRef(dev::rlp(index))); }

// Accounts of a deterministic ganache chain (published in its start-up listing).
struct KnownKey {
    // Both fields are hex without a prefix: 64 digits for the secret, 40 for the address.
    char const* secret;
    char const* address;
};
KnownKey const KnownKeys[] = {
    { "4f3edf983ac636a65a842ce7c78d9aa706d3b113bce9c46f30d7d21715b23b1d", "90f8bf6a479f320ead074411a4b0e7944ea8c9c1" },
    { "6cbed15c793ce57650b9877cf6fa156fbef513c4e6134f022a85b1ffdd59b2a1", "ffcf8fdee72ac11b5c542428b35eef5769c409f0" },
    { "6370fd033278c143179d81c5526140625662b8daa446c22ee2d73db3707e620c", "22d491bde2303f2f43325b2108d26f1eaba1e32b" },
    { "b0057716d5917badaf911b193b12b910811c1497b5bada8d7711f758981c3773", "1df62f291b2e969fb0849d99d9ce41e2f137006e" },
};

TEST(KeysTest, KnownSecretsGiveTheirAddresses)
{
    for (KnownKey const& known : KnownKeys) {
        Secret const secret = secretOf(known.secret);
        Public const key = dev::toPublic(secret);
        // Stops here on a zero key, because toAddress would still turn it into an address and the
        // later failures would hide the cause.
        ASSERT_TRUE(key) << known.secret;
        EXPECT_EQ(hexOf(dev::toAddress(key)), known.address);
        EXPECT_EQ(dev::toAddress(secret), dev::toAddress(key));
        // The compressed form the key generator hands out expands to the same key.
        EXPECT_EQ(dev::toPublic(compress(key)), key);
    }
}

TEST(KeysTest, UnusableKeysGiveTheZeroKey)
{
    // The three secrets are 0, n and 2^256 - 1, which lie just below, just above and far above the
    // usable range.
    EXPECT_FALSE(dev::toPublic(Secret()));
    EXPECT_FALSE(dev::toPublic(secretOf(Order)));
    EXPECT_FALSE(dev::toPublic(secretOf(std::string(64, 'f'))));

    PublicCompressed const valid = compress(dev::toPublic(secretOf(KnownKeys[0].secret)));
    // X stays valid, so the prefix alone is the reason for refusal. 0x04 marks the uncompressed
    // form, which would need Y as well.
    PublicCompressed wrongPrefix = valid;
    wrongPrefix[0] = 0x04;
    EXPECT_FALSE(dev::toPublic(wrongPrefix));
    // X at or above the field size is no coordinate at all.
    EXPECT_FALSE(dev::toPublic(hashOf<33>("02" + std::string(64, 'f'))));
    EXPECT_FALSE(dev::toPublic(PublicCompressed()));

    // The zero key is not refused by toAddress: the Keccak of 64 zero bytes, cut to 20.
    EXPECT_EQ(hexOf(dev::toAddress(Public())), "3f17f1962b36e491b30a40b2405849e597ba5fb5");
}

// The address is cut from the Keccak of the RLP list of sender and nonce, so consecutive nonces
// give unrelated addresses. Nonce 0 matters as an edge: RLP writes it as the empty string 0x80,
// not as a zero byte.
TEST(KeysTest, ContractAddressFollowsSenderAndNonce)
{
    Address const sender = dev::toAddress(std::string("0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0"));
    EXPECT_EQ(hexOf(dev::toAddress(sender, 0)), "cd234a471b72ba2f1ccf0a70fcaba648a5eecd8d");
    EXPECT_EQ(hexOf(dev::toAddress(sender, 1)), "343c43a37d37dff08ae8c4a11544c718abb4fcf8");
    EXPECT_EQ(hexOf(dev::toAddress(sender, 2)), "f778b86fa74e846c4f0a1fbd1335fe81c00a0c91");
}

TEST(KeysTest, AddressTextIsExactlyFortyHexDigits)
{
    std::string const digits = "90f8bf6a479f320ead074411a4b0e7944ea8c9c1";
    // Built without toAddress, so the function under test is not compared with itself.
    Address const expected = hashOf<20>(digits);
    for (std::string const& text : { digits, "0x" + digits, std::string("0x90F8bf6A479f320ead074411a4B0e7944Ea8c9C1"),
             std::string("90F8BF6A479F320EAD074411A4B0E7944EA8C9C1") })
        EXPECT_EQ(dev::toAddress(text), expected) << text;

    // Many rows have the right length and must fail on their characters. "0x0x" with 38 digits,
    // for example, leaves 40 characters after one prefix is removed, and the second "x" is no
    // digit. The rows with a space, a newline, a "g" or a dash work the same way.
    std::string const refused[] = {
        "",
        "0x",
        "0X" + digits,                 // only a lower-case prefix is a prefix
        digits.substr(1),              // 39 digits: never padded into another account
        "0x" + digits.substr(1),
        digits.substr(2),              // 38 digits
        digits + "0",                  // 41 digits
        digits + "00",                 // 21 bytes
        "0x0x" + digits.substr(2),
        digits.substr(0, 39) + "g",
        " " + digits.substr(1),
        digits.substr(1) + "\n",
        "0x" + digits.substr(0, 20) + "-" + digits.substr(21),
    };
    for (std::string const& text : refused)
        EXPECT_THROW(dev::toAddress(text), dev::InvalidAddress) << '"' << text << '"';
}

// The checksummed forms published with the checksum's definition.
TEST(KeysTest, ChecksumCaseIsTheKeccakOfTheLowerCaseDigits)
{
    for (std::string const checksummed : { "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
             "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359", "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
             "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb" }) {
        // Lowering the text removes the checksum, so toChecksumAddress has to work the letter
        // cases out again from the bytes.
        std::string lower = checksummed;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(dev::toChecksumAddress(dev::toAddress(lower)), checksummed);
        EXPECT_TRUE(dev::hasValidChecksumCase(checksummed));
        EXPECT_TRUE(dev::hasValidChecksumCase(lower)) << "one case throughout carries no checksum";
        EXPECT_TRUE(dev::hasValidChecksumCase(lower.substr(2)));
    }
    // Two addresses with upper-case letters and two with lower-case ones. Text in a single case
    // passes as having no checksum to check.
    for (std::string const text : { "0x52908400098527886E0F7030069857D2E4169EE7", "8617E340B3D01FA5F11F306F4090FD50E238070D",
             "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26" })
        EXPECT_TRUE(dev::hasValidChecksumCase(text)) << text;

    // One letter's case flipped, in either direction, and the checksummed form without "0x".
    for (std::string const typo : { "0x5aaeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5D359",
             "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6Fb", "D1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDB" })
        EXPECT_FALSE(dev::hasValidChecksumCase(typo)) << typo;
    // With 39 digits the text is no address at all, which throws; false is kept for a well-formed
    // address with the wrong letter case.
    EXPECT_THROW(dev::hasValidChecksumCase("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAe"), dev::InvalidAddress);
}

// For each s, n - s also makes a valid signature, so sign has to settle on the lower one for its
// result to be unique. As n is odd, the division rounds down and splits the range evenly: with n =
// 7 the half is 3, leaving 1 to 3 as low and 4 to 6 as high.
TEST(KeysTest, SignaturesAreDeterministicLowerSAndRecoverable)
{
    Secret const secret = secretOf(KnownKeys[0].secret);
    Public const key = dev::toPublic(secret);
    dev::u256 const halfOrder = dev::c_secp256k1n / 2;
    // About half of all signatures would have a high s without the adjustment, so 200 hashes are
    // enough to reveal a missing one.
    for (int index = 0; index < 200; ++index) {
        FixedHash<32> const hash = hashOfIndex(index);
        Signature const signature = dev::sign(secret, hash);
        dev::eth::SignatureStruct const fields(signature);
        ASSERT_TRUE(fields.isValid()) << index;
        EXPECT_LE(dev::fromBigEndian<dev::u256>(fields.s.ref()), halfOrder) << index;
        EXPECT_EQ(dev::sign(secret, hash), signature) << index;
        EXPECT_EQ(dev::recover(signature, hash), key) << index;
        // Another hash recovers another key.
        EXPECT_NE(dev::recover(signature, hashOfIndex(index + 1000)), key) << index;
    }
}

TEST(KeysTest, FailedSigningAndRecoveryGiveZero)
{
    FixedHash<32> const hash = hashOfIndex(1);
    EXPECT_FALSE(dev::sign(Secret(), hash));
    EXPECT_FALSE(dev::sign(secretOf(Order), hash));

    Signature signature = dev::sign(secretOf(KnownKeys[0].secret), hash);
    // The last byte is the recovery id. 4 is the first value past the range 0 to 3, and 27 is the
    // offset form used in Ethereum transactions, which must not be silently converted here.
    for (dev::byte v : { 4, 27, 255 }) {
        signature[64] = v;
        EXPECT_FALSE(dev::recover(signature, hash)) << int(v);
    }
    EXPECT_FALSE(dev::recover(Signature(), hash));
    // r and s of n cannot be parsed.
    EXPECT_FALSE(dev::recover(hashOf<65>(Order + Order + "00"), hash));
}

TEST(KeysTest, SignatureValidity)
{
    FixedHash<32> const one = hashOf<32>(std::string(63, '0') + "1");
    FixedHash<32> const order = hashOf<32>(Order);
    // n ends in the digit 1, so replacing it with 0 gives n - 1, the largest r or s allowed.
    FixedHash<32> const belowOrder = hashOf<32>(Order.substr(0, 63) + "0");
    struct Case {
        FixedHash<32> r;
        FixedHash<32> s;
        dev::byte v;
        bool valid;
    };
    // isValid asks for r and s from 1 to n - 1 and v of 0 or 1. It does not ask for a low s: the
    // third row passes with s = n - 1, although sign would not return such a value.
    Case const cases[] = {
        { one, one, 0, true },
        { one, one, 1, true },
        { belowOrder, belowOrder, 1, true },
        { one, one, 2, false },
        { one, one, 27, false },
        { FixedHash<32>(), one, 0, false },
        { one, FixedHash<32>(), 0, false },
        { order, one, 0, false },
        { one, order, 0, false },
    };
    for (Case const& c : cases) {
        dev::eth::SignatureStruct const signature(c.r, c.s, c.v);
        EXPECT_EQ(signature.isValid(), c.valid) << hexOf(c.r) << " " << hexOf(c.s) << " " << int(c.v);
        // The 65-byte form and the fields are the same bytes.
        Signature const packed(signature);
        // This runs for the invalid rows too, so packing and unpacking must carry the fields
        // unchanged and leave judgement to isValid. r fills the first 32 bytes, s the next 32, and
        // v is the byte at index 64.
        EXPECT_EQ(dev::eth::SignatureStruct(packed).r, c.r);
        EXPECT_EQ(dev::eth::SignatureStruct(packed).s, c.s);
        EXPECT_EQ(packed[64], c.v);
    }
}

} // namespace keys_test
