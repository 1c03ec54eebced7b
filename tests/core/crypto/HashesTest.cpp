#include "crypto/Hashes.h"

#include "crypto/Hex.h"

#include <gtest/gtest.h>

#include <string>

namespace hashes_test {

using kalvren::crypto::Bytes;
using kalvren::crypto::DecodeHex;
using kalvren::crypto::EncodeHex;

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

template <std::size_t N> std::string Hex(const std::array<std::uint8_t, N>& bytes)
{
    return EncodeHex(Bytes(bytes.begin(), bytes.end()));
}

TEST(HashesTest, DigestsMatchPublishedValues)
{
    EXPECT_EQ(Hex(kalvren::crypto::Sha256(Text("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(kalvren::crypto::Sha256(Bytes {})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hex(kalvren::crypto::Ripemd160(Bytes {})), "9c1185a5c5e9fc54612808977ee8f548b2258d31");
    EXPECT_EQ(Hex(kalvren::crypto::Ripemd160(Text("abc"))), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
    EXPECT_EQ(Hex(kalvren::crypto::DoubleSha256(Text("hello"))), "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50");
}

TEST(HashesTest, Hash160OfAPublicKeyIsItsAddressHash)
{
    const Bytes pubkey = DecodeHex("0250863ad64a87ae8a2fe83c1af1a8403cb53f53e486d8511dad8a04887e5b2352");
    EXPECT_EQ(Hex(kalvren::crypto::Hash160Of(pubkey)), "f54a5851e9372b87810a8e60cdd2e7cfd80b6e31");
}

// RFC 4231 test cases 1, 2 and 6 (a key longer than the block).
TEST(HashesTest, HmacMatchesRfc4231)
{
    struct Case {
        Bytes key;
        Bytes data;
        const char* sha256;
        const char* sha512;
    };
    const Case cases[] = {
        { Bytes(20, 0x0b), Text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
            "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854" },
        { Text("Jefe"), Text("what do ya want for nothing?"), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737" },
        { Bytes(131, 0xaa), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
            "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(kalvren::crypto::HmacSha256(c.key, c.data)), c.sha256);
        EXPECT_EQ(Hex(kalvren::crypto::HmacSha512(c.key, c.data)), c.sha512);
    }
}

} // namespace hashes_test
