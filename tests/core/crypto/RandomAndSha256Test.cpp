/*
 * Checks SHA-256 digests against known values, and the random source for the length, variety and
 * byte order of what it returns.
 */
#include "crypto/OpenSSLRandomNumberGenerator.h"
#include "crypto/SHA256.h"

#include <gtest/gtest.h>

namespace random_and_sha256_test {

TEST(Sha256Test, KnownDigests)
{
    EXPECT_EQ(SHA256::stringToHexHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SHA256::stringToHexHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(SHA256::bytesToHexHash({ 'a', 'b', 'c' }), SHA256::stringToHexHash("abc"));
    EXPECT_EQ(SHA256::stringToBytesHash("abc").size(), 32u);
}

TEST(RandomTest, DrawsAndReadsBigEndian)
{
    OpenSSLRandomNumberGenerator random;
    EXPECT_EQ(random.getRandomBytes(0).size(), 0u);
    EXPECT_EQ(random.getRandomBytes(33).size(), 33u);
    // Two fair draws of 256 bits agree with a chance of 2^-256, so equal results mean that the
    // generator repeats itself.
    EXPECT_NE(random.getRandomBytes(32), random.getRandomBytes(32));
    EXPECT_THROW(random.getRandomBytes(-1), std::invalid_argument);
    // The first byte weighs most: read the other way round, these bytes would give 0x04030201.
    EXPECT_EQ(OpenSSLRandomNumberGenerator::ReadBigEndian({ 0x01, 0x02, 0x03, 0x04 }, 4), 0x01020304u);
}

} // namespace random_and_sha256_test
