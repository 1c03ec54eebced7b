#include "keys/HDKeychain.h"
#include "keys/HDSeed.h"

#include "crypto/Base58.h"
#include "crypto/Hex.h"

#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace hd_keychain_test {

using kalvren::HDKeychain;
using kalvren::HDSeed;
using kalvren::InvalidHDKeychainException;
using kalvren::InvalidHDKeychainPathException;
using kalvren::crypto::DecodeHex;

constexpr std::uint32_t H = 0x80000000u;

const secure_bytes_t& CoinSeed()
{
    static const secure_bytes_t seed = { 'B', 'i', 't', 'c', 'o', 'i', 'n', ' ', 's', 'e', 'e', 'd' };
    return seed;
}

HDKeychain Root(const std::string& seedHex)
{
    const HDSeed seed(DecodeHex(seedHex), CoinSeed());
    return HDKeychain(seed.getMasterKey(), seed.getMasterChainCode());
}

std::string Base58(const HDKeychain& keychain)
{
    return kalvren::crypto::EncodeBase58Check(keychain.extkey());
}

using kalvren::test::ExpectThrowWithText;

struct Chain {
    const char* path; // our path grammar: no "m", "'" for hardened, no leading "/"
    const char* xpub;
    const char* xprv;
};

struct Vector {
    const char* seed;
    std::vector<Chain> chains;
};

// BIP-32 test vectors 1 to 3.
const std::vector<Vector>& Vectors()
{
    static const std::vector<Vector> vectors = {
        { "000102030405060708090a0b0c0d0e0f",
            {
                { "", "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8",
                    "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi" },
                { "0'", "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw",
                    "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7" },
                { "0'/1", "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ",
                    "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnRnrVA1xe8fs" },
                { "0'/1/2'", "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv6fcLW5",
                    "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM" },
                { "0'/1/2'/2", "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62cfN7fe5JnJ7dh8zL4fiyLHV",
                    "xprvA2JDeKCSNNZky6uBCviVfJSKyQ1mDYahRjijr5idH2WwLsEd4Hsb2Tyh8RfQMuPh7f7RtyzTtdrbdqqsunu5Mm3wDvUAKRHSC34sJ7in334" },
                { "0'/1/2'/2/1000000000", "xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGasTvXEYBVPamhGW6cFJodrTHy",
                    "xprvA41z7zogVVwxVSgdKUHDy1SKmdb533PjDz7J6N6mV6uS3ze1ai8FHa8kmHScGpWmj4WggLyQjgPie1rFSruoUihUZREPSL39UNdE3BBDu76" },
            } },
        { "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542",
            {
                { "", "xpub661MyMwAqRbcFW31YEwpkMuc5THy2PSt5bDMsktWQcFF8syAmRUapSCGu8ED9W6oDMSgv6Zz8idoc4a6mr8BDzTJY47LJhkJ8UB7WEGuduB",
                    "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3LqFtT2emdEXVYsCzC2U" },
                { "0", "xpub69H7F5d8KSRgmmdJg2KhpAK8SR3DjMwAdkxj3ZuxV27CprR9LgpeyGmXUbC6wb7ERfvrnKZjXoUmmDznezpbZb7ap6r1D3tgFxHmwMkQTPH",
                    "xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G81dwSM1fwqWpWkeS3v86pgKt" },
                { "0/2147483647'", "xpub6ASAVgeehLbnwdqV6UKMHVzgqAG8Gr6riv3Fxxpj8ksbH9ebxaEyBLZ85ySDhKiLDBrQSARLq1uNRts8RuJiHjaDMBU4Zn9h8LZNnBC5y4a",
                    "xprv9wSp6B7kry3Vj9m1zSnLvN3xH8RdsPP1Mh7fAaR7aRLcQMKTR2vidYEeEg2mUCTAwCd6vnxVrcjfy2kRgVsFawNzmjuHc2YmYRmagcEPdU9" },
                { "0/2147483647'/1", "xpub6DF8uhdarytz3FWdA8TvFSvvAh8dP3283MY7p2V4SeE2wyWmG5mg5EwVvmdMVCQcoNJxGoWaU9DCWh89LojfZ537wTfunKau47EL2dhHKon",
                    "xprv9zFnWC6h2cLgpmSA46vutJzBcfJ8yaJGg8cX1e5StJh45BBciYTRXSd25UEPVuesF9yog62tGAQtHjXajPPdbRCHuWS6T8XA2ECKADdw4Ef" },
                { "0/2147483647'/1/2147483646'", "xpub6ERApfZwUNrhLCkDtcHTcxd75RbzS1ed54G1LkBUHQVHQKqhMkhgbmJbZRkrgZw4koxb5JaHWkY4ALHY2grBGRjaDMzQLcgJvLJuZZvRcEL",
                    "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8HFsTjSyQbLYnMpCqE2VbFWc" },
                { "0/2147483647'/1/2147483646'/2", "xpub6FnCn6nSzZAw5Tw7cgR9bi15UV96gLZhjDstkXXxvCLsUXBGXPdSnLFbdpq8p9HmGsApME5hQTZ3emM2rnY5agb9rXpVGyy3bdW6EEgAtqt",
                    "xprvA2nrNbFZABcdryreWet9Ea4LvTJcGsqrMzxHx98MMrotbir7yrKCEXw7nadnHM8Dq38EGfSh6dqA9QWTyefMLEcBYJUuekgW4BYPJcr9E7j" },
            } },
        // Leading zeros of the private key are kept.
        { "4b381541583be4423346c643850da4b320e46a87ae3d2a4e6da11eba819cd4acba45d239319ac14f863b8d5ab5a0d0c64d2e8a1e7d1457df2e5a3c51c73235be",
            {
                { "", "xpub661MyMwAqRbcEZVB4dScxMAdx6d4nFc9nvyvH3v4gJL378CSRZiYmhRoP7mBy6gSPSCYk6SzXPTf3ND1cZAceL7SfJ1Z3GC8vBgp2epUt13",
                    "xprv9s21ZrQH143K25QhxbucbDDuQ4naNntJRi4KUfWT7xo4EKsHt2QJDu7KXp1A3u7Bi1j8ph3EGsZ9Xvz9dGuVrtHHs7pXeTzjuxBrCmmhgC6" },
                { "0'", "xpub68NZiKmJWnxxS6aaHmn81bvJeTESw724CRDs6HbuccFQN9Ku14VQrADWgqbhhTHBaohPX4CjNLf9fq9MYo6oDaPPLPxSb7gwQN3ih19Zm4Y",
                    "xprv9uPDJpEQgRQfDcW7BkF7eTya6RPxXeJCqCJGHuCJ4GiRVLzkTXBAJMu2qaMWPrS7AANYqdq6vcBcBUdJCVVFceUvJFjaPdGZ2y9WACViL4L" },
            } },
    };
    return vectors;
}

TEST(HDKeychainTest, DerivesThePublishedVectors)
{
    for (const auto& vector : Vectors()) {
        const HDKeychain root = Root(vector.seed);
        const HDSeed seed(DecodeHex(vector.seed), CoinSeed());
        EXPECT_EQ(kalvren::crypto::EncodeBase58Check(seed.getExtendedKey(true)), vector.chains[0].xprv);
        EXPECT_EQ(kalvren::crypto::EncodeBase58Check(seed.getExtendedKey(false)), vector.chains[0].xpub);
        EXPECT_TRUE(seed.getSeed().empty());

        for (const auto& chain : vector.chains) {
            const std::string path = chain.path;
            const HDKeychain key = path.empty() ? root : root.getChild(path);
            EXPECT_EQ(Base58(key), chain.xprv) << vector.seed << " " << path;
            EXPECT_EQ(Base58(key.getPublic()), chain.xpub) << vector.seed << " " << path;

            // Both serialisations read back to the same keychain.
            const auto prv = kalvren::crypto::DecodeBase58Check(chain.xprv);
            const auto pub = kalvren::crypto::DecodeBase58Check(chain.xpub);
            ASSERT_TRUE(prv && pub);
            EXPECT_TRUE(HDKeychain(*prv) == key) << path;
            EXPECT_TRUE(HDKeychain(*pub) == key.getPublic()) << path;
        }
    }
}

// Normal children come out the same from the public parent.
TEST(HDKeychainTest, PublicDerivationMatchesPrivateDerivation)
{
    struct Case {
        const char* seed;
        const char* parent;
        std::uint32_t index;
        const char* xpub;
    };
    const Case cases[] = {
        { "000102030405060708090a0b0c0d0e0f", "0'", 1, "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ" },
        { "000102030405060708090a0b0c0d0e0f", "0'/1/2'/2", 1000000000, "xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGasTvXEYBVPamhGW6cFJodrTHy" },
        { "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542", "0/2147483647'/1/2147483646'", 2, "xpub6FnCn6nSzZAw5Tw7cgR9bi15UV96gLZhjDstkXXxvCLsUXBGXPdSnLFbdpq8p9HmGsApME5hQTZ3emM2rnY5agb9rXpVGyy3bdW6EEgAtqt" },
    };
    for (const auto& c : cases) {
        const HDKeychain parent = Root(c.seed).getChild(std::string(c.parent));
        const HDKeychain child = parent.getPublic().getChild(c.index);
        EXPECT_EQ(Base58(child), c.xpub);
        EXPECT_TRUE(child.privkey().empty());
        EXPECT_EQ(child.pubkey(), parent.getChild(c.index).pubkey());
        EXPECT_EQ(child.parent_fp(), parent.fp());
    }
    const HDKeychain pub = Root("000102030405060708090a0b0c0d0e0f").getPublic();
    ExpectThrowWithText<std::runtime_error>([&] { pub.getChild(H); }, "Cannot do private key derivation on public key.");
    ExpectThrowWithText<std::runtime_error>([&] { pub.getChild(std::string("1/0'")); }, "Cannot do private key derivation on public key.");
}

TEST(HDKeychainTest, ReadsPathsByItsGrammar)
{
    const HDKeychain root = Root("000102030405060708090a0b0c0d0e0f");
    for (const char* path : { "", "m", "M", "m/0", "0/", "0//1", "/", "/'", "1'2", "0'/", "0''", "2147483648", "0h", "0H", " 0",
             "0 ", "-1", "0/-1", "4294967296'", "99999999999" })
        ExpectThrowWithText<InvalidHDKeychainPathException>([&] { root.getChild(std::string(path)); }, "Keychain path is invalid.");

    struct Case {
        const char* path;
        std::vector<std::uint32_t> indices;
    };
    const Case cases[] = {
        { "0", { 0 } },
        { "2147483647", { 2147483647u } },
        { "2147483647'", { 0xFFFFFFFFu } },
        { "'", { H } },
        { "0'", { H } },
        { "84'/0'", { 84 | H, 0 | H } },
        { "/84'/0'", { 0, 84 | H, 0 | H } },
        { "/84'/0'/0'/0/0", { 0, 84 | H, 0 | H, 0 | H, 0, 0 } },
        { "84'/1'/0'/0/0", { 84 | H, 1 | H, 0 | H, 0, 0 } },
        { "44'/60'/0'/0/0", { 44 | H, 60 | H, 0 | H, 0, 0 } },
        { "/0", { 0, 0 } },
    };
    for (const auto& c : cases) {
        HDKeychain expected = root;
        for (const std::uint32_t i : c.indices)
            expected = expected.getChild(i);
        const HDKeychain derived = root.getChild(std::string(c.path));
        EXPECT_TRUE(derived == expected) << c.path;
        EXPECT_EQ(derived.depth(), c.indices.size()) << c.path;
        EXPECT_EQ(derived.child_num(), c.indices.back()) << c.path;
    }
    EXPECT_FALSE(root.getChild(std::string("/84'/0'/0'/0/0")) == root.getChild(std::string("84'/0'/0'/0/0")));
}

TEST(HDKeychainTest, DepthEndsAt255)
{
    const HDKeychain root = Root("000102030405060708090a0b0c0d0e0f");
    const HDKeychain deep(root.privkey(), root.chain_code(), 7, 0x01020304, 254);
    const HDKeychain last = deep.getChild(1);
    EXPECT_EQ(last.depth(), 255);
    ExpectThrowWithText<InvalidHDKeychainException>([&] { last.getChild(2); }, "Keychain is invalid.");
    ExpectThrowWithText<InvalidHDKeychainException>([&] { last.getPublic().getChild(2); }, "Keychain is invalid.");
    ExpectThrowWithText<InvalidHDKeychainException>([&] { deep.getChild(std::string("1/2")); }, "Keychain is invalid.");
}

TEST(HDKeychainTest, RefusesBadKeysAndChainCodes)
{
    const secure_bytes_t chainCode(32, 0x01);
    const secure_bytes_t n = DecodeHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    secure_bytes_t paddedPrivate(33, 0x00);
    paddedPrivate[32] = 1;
    for (const secure_bytes_t& key : { n, secure_bytes_t(32, 0), secure_bytes_t(31, 1), secure_bytes_t(34, 2), secure_bytes_t {},
             paddedPrivate, DecodeHex("020000000000000000000000000000000000000000000000000000000000000007") })
        ExpectThrowWithText<std::runtime_error>([&] { HDKeychain(key, chainCode); }, "Invalid key.");
    ExpectThrowWithText<std::runtime_error>([&] { HDKeychain(secure_bytes_t(32, 1), secure_bytes_t(31, 1)); }, "Invalid chain code.");
    for (std::size_t size : { 0, 77, 79 })
        ExpectThrowWithText<std::runtime_error>([&] { HDKeychain(secure_bytes_t(size, 0)); }, "Invalid extended key length.");

    // A public key is accepted as 33 compressed bytes and makes a public keychain.
    const HDKeychain root = Root("000102030405060708090a0b0c0d0e0f");
    const HDKeychain pub(root.pubkey(), root.chain_code());
    EXPECT_TRUE(pub == root.getPublic());
    EXPECT_EQ(pub.version(), HDKeychain::pub_version_);
    EXPECT_EQ(root.version(), HDKeychain::priv_version_);
    EXPECT_EQ(pub.uncompressed_pubkey().size(), 65u);
    EXPECT_EQ(pub.uncompressed_pubkey()[0], 0x04);
}

// BIP-32 test vector 5: extended keys that must be refused.
TEST(HDKeychainTest, RefusesThePublishedInvalidExtendedKeys)
{
    const char* const cases[] = {
        "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6LBpB85b3D2yc8sfvZU521AAwdZafEz7mnzBBsz4wKY5fTtTQBm",
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFGTQQD3dC4H2D5GBj7vWvSQaaBv5cxi9gafk7NF3pnBju6dwKvH",
        "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6Txnt3siSujt9RCVYsx4qHZGc62TG4McvMGcAUjeuwZdduYEvFn",
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFGpWnsj83BHtEy5Zt8CcDr1UiRXuWCmTQLxEK9vbz5gPstX92JQ",
        "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6N8ZMMXctdiCjxTNq964yKkwrkBJJwpzZS4HS2fxvyYUA4q2Xe4",
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFAzHGBP2UuGCqWLTAPLcMtD9y5gkZ6Eq3Rjuahrv17fEQ3Qen6J",
        "xprv9s2SPatNQ9Vc6GTbVMFPFo7jsaZySyzk7L8n2uqKXJen3KUmvQNTuLh3fhZMBoG3G4ZW1N2kZuHEPY53qmbZzCHshoQnNf4GvELZfqTUrcv",
        "xpub661no6RGEX3uJkY4bNnPcw4URcQTrSibUZ4NqJEw5eBkv7ovTwgiT91XX27VbEXGENhYRCf7hyEbWrR3FewATdCEebj6znwMfQkhRYHRLpJ",
        "xprv9s21ZrQH4r4TsiLvyLXqM9P7k1K3EYhA1kkD6xuquB5i39AU8KF42acDyL3qsDbU9NmZn6MsGSUYZEsuoePmjzsB3eFKSUEh3Gu1N3cqVUN",
        "xpub661MyMwAuDcm6CRQ5N4qiHKrJ39Xe1R1NyfouMKTTWcguwVcfrZJaNvhpebzGerh7gucBvzEQWRugZDuDXjNDRmXzSZe4c7mnTK97pTvGS8",
        "DMwo58pR1QLEFihHiXPVykYB6fJmsTeHvyTp7hRThAtCX8CvYzgPcn8XnmdfHGMQzT7ayAmfo4z3gY5KfbrZWZ6St24UVf2Qgo6oujFktLHdHY4",
        "DMwo58pR1QLEFihHiXPVykYB6fJmsTeHvyTp7hRThAtCX8CvYzgPcn8XnmdfHPmHJiEDXkTiJTVV9rHEBUem2mwVbbNfvT2MTcAqj3nesx8uBf9",
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzF93Y5wvzdUayhgkkFoicQZcP3y52uPPxFnfoLZB21Teqt1VvEHx",
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFAzHGBP2UuGCqWLTAPLcMtD5SDKr24z3aiUvKr9bJpdrcLg1y3G",
        "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6Q5JXayek4PRsn35jii4veMimro1xefsM58PgBMrvdYre8QyULY",
    };
    for (const char* text : cases) {
        const auto bytes = kalvren::crypto::DecodeBase58Check(text);
        ASSERT_TRUE(bytes.has_value()) << text;
        EXPECT_THROW(HDKeychain key(*bytes), std::runtime_error) << text;
    }
    EXPECT_FALSE(kalvren::crypto::DecodeBase58Check(
        "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHL")
                     .has_value());
}

TEST(HDKeychainTest, InvalidKeychainDerivesNothingAndEqualsNothing)
{
    const HDKeychain empty;
    ExpectThrowWithText<InvalidHDKeychainException>([&] { empty.getPublic(); }, "Keychain is invalid.");
    ExpectThrowWithText<InvalidHDKeychainException>([&] { empty.getChild(0u); }, "Keychain is invalid.");
    ExpectThrowWithText<InvalidHDKeychainException>([&] { empty.extkey(); }, "Keychain is invalid.");
    EXPECT_TRUE(empty.privkey().empty());
    EXPECT_FALSE(empty == empty);
    const HDKeychain copy(empty);
    EXPECT_FALSE(copy.isValid());

    const HDKeychain root = Root("000102030405060708090a0b0c0d0e0f");
    HDKeychain target = root;
    EXPECT_TRUE(target == root);
    target = empty;
    EXPECT_FALSE(target.isValid());
}

TEST(HDKeychainTest, HashesAndFingerprints)
{
    const HDKeychain root = Root("000102030405060708090a0b0c0d0e0f");
    // Vector 1's master fingerprint, the parent fingerprint inside every child serialisation.
    EXPECT_EQ(root.fp(), 0x3442193eu);
    EXPECT_EQ(root.hash().size(), 20u);
    EXPECT_EQ(root.full_hash().size(), 20u);
    EXPECT_NE(root.full_hash(), root.hash());
    for (std::uint32_t i : { 0u, 1u, H, H + 5 })
        EXPECT_EQ(root.getChild(i).parent_fp(), root.fp());
}

} // namespace hd_keychain_test
