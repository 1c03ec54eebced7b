#include "crypto/AES256.h"

#include "crypto/Hex.h"

#include <gtest/gtest.h>

namespace aes256_test {

using Bytes = std::vector<std::uint8_t>;
using kalvren::crypto::DecodeHex;

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt).
const Bytes kKey = DecodeHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kIv = DecodeHex("000102030405060708090a0b0c0d0e0f");
const Bytes kPlain = DecodeHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
const Bytes kCipher = DecodeHex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");

TEST(AES256Test, MatchesNistVectorAndAppendsOneZeroBlockToWholeBlocks)
{
    Bytes expected = kCipher;
    expected.resize(48, 0);
    EXPECT_EQ(AES256::encrypt(kIv, kKey, kPlain), expected);
    EXPECT_EQ(AES256::decrypt(kIv, kKey, kCipher), kPlain);
}

TEST(AES256Test, OutputSizes)
{
    struct Case {
        std::size_t input;
        std::size_t output;
    };
    for (const auto& c : { Case { 0, 16 }, Case { 1, 16 }, Case { 16, 32 }, Case { 17, 32 }, Case { 31, 32 } }) {
        const Bytes data(c.input, 0x5a);
        const Bytes out = AES256::encrypt(kIv, kKey, data);
        EXPECT_EQ(out.size(), c.output) << c.input;
        if (c.input == 0) {
            EXPECT_EQ(out, Bytes(16, 0));
        }
    }
}

TEST(AES256Test, PartialBlockIsEncryptedAsZeroFilled)
{
    const Bytes data = DecodeHex("0102030405060708090a0b0c0d0e0f1011");
    const Bytes out = AES256::encrypt(kIv, kKey, data);
    Bytes filled = data;
    filled.resize(32, 0);
    EXPECT_EQ(AES256::decrypt(kIv, kKey, out), filled);
    // A key file keeps the first block of the cipher text of its 16-byte entropy.
    const Bytes entropy(kPlain.begin(), kPlain.begin() + 16);
    const Bytes firstBlock(kCipher.begin(), kCipher.begin() + 16);
    EXPECT_EQ(AES256::decrypt(kIv, kKey, firstBlock), entropy);
}

TEST(AES256Test, RefusesBadLengths)
{
    const Bytes block(16, 1);
    EXPECT_THROW(AES256::encrypt(kIv, Bytes(31, 1), block), std::invalid_argument);
    EXPECT_THROW(AES256::encrypt(Bytes(15, 0), kKey, block), std::invalid_argument);
    EXPECT_THROW(AES256::decrypt(kIv, kKey, Bytes(17, 0)), std::invalid_argument);
    EXPECT_THROW(AES256::decrypt(Bytes(), kKey, block), std::invalid_argument);
    EXPECT_NO_THROW(AES256::encrypt(kIv, Bytes(16, 1), block));
    EXPECT_NO_THROW(AES256::encrypt(kIv, Bytes(24, 1), block));
}

} // namespace aes256_test
