#include "keys/Secp256k1Key.h"
#include "keys/Secp256k1Point.h"
#include "keys/Secp256k1Scalar.h"

#include "crypto/Hex.h"

#include <gtest/gtest.h>

#include <functional>

namespace secp256k1_test {

using KalvrenCrypto::secp256k1_key;
using KalvrenCrypto::secp256k1_point;
using kalvren::crypto::DecodeHex;
using kalvren::crypto::EncodeHex;

const std::string N = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const std::string N_MINUS_1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
const std::string G = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string G_UNCOMPRESSED = "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
                                   "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
const std::string MINUS_G = "0379be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string TWO_G = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
const std::string THREE_G = "02f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";

secure_bytes_t Scalar(unsigned value)
{
    secure_bytes_t out(32);
    out[31] = static_cast<std::uint8_t>(value);
    return out;
}

void ExpectThrowWithText(const std::function<void()>& call, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected \"" << text << "\"";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST(Secp256k1KeyTest, ComputesPublicKeysOfKnownScalars)
{
    struct Case {
        secure_bytes_t scalar;
        std::string pubkey;
    };
    const Case cases[] = {
        { Scalar(1), G },
        { { 0x01 }, G }, // a short big-endian number
        { Scalar(2), TWO_G },
        { Scalar(3), THREE_G },
        { DecodeHex(N_MINUS_1), MINUS_G },
    };
    for (const auto& c : cases) {
        secp256k1_key key;
        key.setPrivKey(c.scalar);
        EXPECT_EQ(EncodeHex(key.getPubKey(true)), c.pubkey);
        EXPECT_EQ(key.getPrivKey().size(), 32u);
    }

    secp256k1_key key;
    key.setPrivKey(Scalar(1));
    EXPECT_EQ(key.getPrivKey(), Scalar(1)); // a small scalar keeps its leading zero bytes
    EXPECT_EQ(EncodeHex(key.getPubKey(false)), G_UNCOMPRESSED);
    EXPECT_EQ(EncodeHex(key.getPubKey()), G);
}

TEST(Secp256k1KeyTest, RefusesScalarsOutsideTheGroupOrder)
{
    const std::string text = "secp256k1_key::setPrivKey() : EC_KEY_set_private_key failed.";
    secure_bytes_t tooWide(33, 0);
    tooWide[0] = 1;
    tooWide[32] = 1;
    for (const secure_bytes_t& scalar : { Scalar(0), secure_bytes_t {}, DecodeHex(N), DecodeHex(N_MINUS_1 + "00"),
             secure_bytes_t(32, 0xff), tooWide }) {
        secp256k1_key key;
        ExpectThrowWithText([&] { key.setPrivKey(scalar); }, text);
        ExpectThrowWithText([&] { key.getPubKey(); }, "secp256k1_key::getPubKey() : key is not set.");
    }
    // A failed load keeps the key it had.
    secp256k1_key key;
    key.setPrivKey(Scalar(2));
    EXPECT_THROW(key.setPrivKey(DecodeHex(N)), std::runtime_error);
    EXPECT_EQ(EncodeHex(key.getPubKey()), TWO_G);
}

TEST(Secp256k1KeyTest, LoadsPublicKeysAndReportsMissingParts)
{
    secp256k1_key empty;
    ExpectThrowWithText([&] { empty.getPrivKey(); }, "secp256k1_key::getPrivKey() : key is not set.");
    ExpectThrowWithText([&] { empty.getPubKey(); }, "secp256k1_key::getPubKey() : key is not set.");
    ExpectThrowWithText([&] { empty.setPubKey({}); }, "secp256k1_key::setPubKey() : pubkey is empty.");
    ExpectThrowWithText([&] { empty.setPubKey(DecodeHex("020000000000000000000000000000000000000000000000000000000000000007")); },
        "secp256k1_key::setPubKey() : o2i_ECPublicKey failed.");

    secp256k1_key key;
    key.setPrivKey(Scalar(3));
    key.setPubKey(DecodeHex(G_UNCOMPRESSED));
    EXPECT_EQ(EncodeHex(key.getPubKey()), G);
    ExpectThrowWithText([&] { key.getPrivKey(); }, "secp256k1_key::getPrivKey() : EC_KEY_get0_private_key failed.");
}

TEST(Secp256k1PointTest, AddsAndMultipliesLikeTheGroup)
{
    secp256k1_point g(DecodeHex(G));
    secp256k1_point sum = g;
    sum += g;
    EXPECT_EQ(EncodeHex(sum.bytes()), TWO_G);
    sum += g;
    EXPECT_EQ(EncodeHex(sum.bytes()), THREE_G);

    secp256k1_point times = g;
    times *= Scalar(3);
    EXPECT_EQ(EncodeHex(times.bytes()), THREE_G);

    // a·G then + b·G equals ((a + b) mod n)·G, across the wrap of the order too.
    struct Case {
        secure_bytes_t a;
        secure_bytes_t b;
        std::string expected;
    };
    const Case cases[] = {
        { Scalar(1), Scalar(2), THREE_G },
        { DecodeHex(N_MINUS_1), Scalar(2), G },
        { Scalar(3), Scalar(0), THREE_G },
    };
    for (const auto& c : cases) {
        secp256k1_point p;
        p.set_generator_mul(c.a);
        p.generator_mul(c.b);
        EXPECT_EQ(EncodeHex(p.bytes()), c.expected);
    }
}

TEST(Secp256k1PointTest, HandlesThePointAtInfinity)
{
    secp256k1_point infinity;
    EXPECT_TRUE(infinity.is_at_infinity());
    ExpectThrowWithText([&] { infinity.bytes(); }, "secp256k1_point::get() - EC_POINT_point2bn failed.");

    secp256k1_point p = infinity;
    p += secp256k1_point(DecodeHex(G));
    EXPECT_EQ(EncodeHex(p.bytes()), G);
    p += secp256k1_point(DecodeHex(MINUS_G));
    EXPECT_TRUE(p.is_at_infinity());

    secp256k1_point q(DecodeHex(MINUS_G));
    q.generator_mul(Scalar(1));
    EXPECT_TRUE(q.is_at_infinity());

    secp256k1_point r(DecodeHex(G));
    r *= Scalar(0);
    EXPECT_TRUE(r.is_at_infinity());
    r.set_generator_mul(Scalar(0));
    EXPECT_TRUE(r.is_at_infinity());
}

TEST(Secp256k1PointTest, RefusesBadEncodingsAndScalars)
{
    for (const char* hex : { "020000000000000000000000000000000000000000000000000000000000000007",
             "0079be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", "02", "" })
        ExpectThrowWithText([&] { secp256k1_point p(DecodeHex(hex)); }, "secp256k1_point::set() - EC_POINT_bn2point failed.");

    secp256k1_point p(DecodeHex(G));
    ExpectThrowWithText([&] { p *= DecodeHex(N); }, "secp256k1_point::operator*=  - BN_bin2bn failed.");
    ExpectThrowWithText([&] { p.generator_mul(DecodeHex(N)); }, "secp256k1_point::generator_mul  - BN_bin2bn failed.");
    ExpectThrowWithText([&] { p.set_generator_mul(DecodeHex(N)); }, "secp256k1_point::set_generator_mul  - BN_bin2bn failed.");
    EXPECT_EQ(EncodeHex(p.bytes()), G);
}

TEST(Secp256k1ScalarTest, ChecksAndAddsModuloTheOrder)
{
    EXPECT_TRUE(KalvrenCrypto::secp256k1_is_below_order(Scalar(0)));
    EXPECT_TRUE(KalvrenCrypto::secp256k1_is_below_order(DecodeHex(N_MINUS_1)));
    EXPECT_FALSE(KalvrenCrypto::secp256k1_is_below_order(DecodeHex(N)));
    EXPECT_FALSE(KalvrenCrypto::secp256k1_is_below_order(secure_bytes_t(31, 0)));

    EXPECT_FALSE(KalvrenCrypto::secp256k1_privkey_is_valid(Scalar(0)));
    EXPECT_TRUE(KalvrenCrypto::secp256k1_privkey_is_valid(DecodeHex(N_MINUS_1)));
    EXPECT_FALSE(KalvrenCrypto::secp256k1_privkey_is_valid(DecodeHex(N)));
    EXPECT_FALSE(KalvrenCrypto::secp256k1_privkey_is_valid(secure_bytes_t(31, 1)));

    EXPECT_EQ(KalvrenCrypto::secp256k1_privkey_tweak_add(DecodeHex(N_MINUS_1), Scalar(2)), Scalar(1));
    EXPECT_EQ(KalvrenCrypto::secp256k1_privkey_tweak_add(Scalar(5), Scalar(0)), Scalar(5));
    EXPECT_TRUE(KalvrenCrypto::secp256k1_privkey_tweak_add(DecodeHex(N_MINUS_1), Scalar(1)).empty());
    EXPECT_TRUE(KalvrenCrypto::secp256k1_privkey_tweak_add(Scalar(0), Scalar(1)).empty());
    EXPECT_TRUE(KalvrenCrypto::secp256k1_privkey_tweak_add(Scalar(1), DecodeHex(N)).empty());
}

} // namespace secp256k1_test
