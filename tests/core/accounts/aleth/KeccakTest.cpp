/*
 * Compares the 256-bit and 512-bit Keccak functions with known digests, with OpenSSL's SHA3-256
 * and with each other. Inputs start as text, hex or generated bytes, go through dev::sha3 or the
 * ethash functions, and come back as bytes or hex text for comparison. The last test runs the bare
 * permutation in two builds on the same state, which needs a check of the processor first.
 */
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Keccak.h"
#include "accounts/aleth/SHA3.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>

namespace keccak_test {

using dev::bytes;
using dev::WhenError;

bytes hexBytes(std::string const& text)
{
    return dev::fromHex(text, WhenError::Raise);
}

// Gives the digest as lower-case hex without a prefix, the form the expected strings below are
// written in.
std::string keccakHex(bytes const& input)
{
    auto const hash = dev::sha3(dev::bytesConstRef(input));
    return dev::toHex(hash.begin(), hash.end());
}

bytes bytesOf(std::string const& text)
{
    return { text.begin(), text.end() };
}

// Unpacks each word lowest byte first with shifts, so the result does not depend on the byte order
// of the machine. The word 0x0102030405060708 becomes 08 07 06 05 04 03 02 01. The array length is
// deduced, so one helper serves both the 256-bit and the 512-bit results.
template <std::size_t Words>
bytes wordBytes(std::uint64_t const (&words)[Words])
{
    bytes out;
    for (std::uint64_t word : words)
        for (unsigned i = 0; i < 8; ++i)
            out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    return out;
}

TEST(KeccakTest, KnownDigests)
{
    struct Case {
        // Printed when a case fails. The number in a "kat" name is the message length in bits:
        // 1080 / 8 = 135 bytes.
        char const* name;
        bytes input;
        char const* digest;
    };
    // Short texts and the Keccak team's 256-bit known-answer messages, which straddle the
    // 136-byte block edge (135, 136, 137 bytes) and span two blocks (168 bytes).
    Case const cases[] = {
        { "empty", {}, "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470" },
        { "abc", bytesOf("abc"), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45" },
        { "fox", bytesOf("The quick brown fox jumps over the lazy dog"),
            "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15" },
        { "empty list", { 0xc0 }, "1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347" },
        { "kat 8", hexBytes("6b"), "f3d0adcb6a1c70832365e9da0a6b2f5199422f6a53c67cfad171114e3442aa0f" },
        { "kat 1080", hexBytes("2f3fb9e6321405869ff0e6271369357ee08c9c27837fe300adf3766a61979591d64e7809627e8f026e762982df5f00bfeb9ce76f1ccb70c9bee6331f7dc8b15417295d7aa7ec7c1662a69842059901f136e96052b4d01b72b64f92331744872f6de4a915d0262b33ccc375d25d77c3936023e514f30187a9501adc685e6497cc4841e119670d4d"),
            "0484f02cc16415e7e9f28f95b6bb77209e1b25ec35015de84facbc8f9605b39e" },
        { "kat 1088", hexBytes("33d0c3052e3ac8c19beca6b0dfa73888f753655fb2c9f77e1238602c9f6d7ad33e3dd96c78a22e148ed4c46d7cfdf674505bd40325cb813804e264a450de778f1c50fc94f32aa881fe6def7b6ae6efbb42c3be678f40a09322053773e3af020000fe94f3283c7527aa64a2144b92cf8d568df4e6cd957af09ab1637e61667e616412558d4fcab4f9"),
            "b30ad6fc320c0d70309dc39953895cb7cf3fbedec7d86a5f7aa9f2bb760f6dba" },
        { "kat 1096", hexBytes("2f570e7aeadd07406bfc263992a0292c528daab4f32816573b6be58a36998465f192e0db70e81cdbe5431477e43ea437cb4eebbe760116b26dfb3ca395c1098753e962c3d27f9fb8c2b32fa6f1d3debd22c97b99cb924b388d87db2348e5aa9ccf0d60a18cff594eb389f5a55dd362809dde19687064a0feec7c213561cbd130d832d264312cb3e4b6"),
            "6cf9e0e9008f6b5b2d28fb38c47a0212e7b28f6a7f44815f10c53141c2f1c84d" },
        { "kat 1344", hexBytes("75f8d7b5d6610d38826bca037ff2ae35b9c5fb9df569f8182850c930a3c6b019bf88cf95e9ddce6c48986fc88b1dfd44e3f9e2d863dbf18b2bbabbcf816be840f3b7d5dd94a449dd3cb9a5c7d6a30cba9cee92ffca838af53e46c4bfb1adffa565d583fa79ccd7b6857c7e5c1f8a16bc79a9bb432d46396b8dfe2a3eac2ae411ff670b7834e32fb960ad167f382c3cb2d6f7f6033e2f6ecb2e980adac3efecc256f83b8bdb6a453b"),
            "8e60c5ab5186a36ec8856a7a9574e62c40c062ccfb56e199c0067e22ea6c5029" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(keccakHex(c.input), c.digest) << c.name;
}

// Both hashes use the same permutation but pad the message differently, so they disagree even on
// empty input. Swapping one for the other would change hashes, and the addresses made from them,
// without an error.
TEST(KeccakTest, DiffersFromSha3_256)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The asserts stop the test before it reads a digest that was not filled in.
    ASSERT_EQ(EVP_Digest("", 0, digest, &size, EVP_sha3_256(), nullptr), 1);
    ASSERT_EQ(size, 32u);
    EXPECT_EQ(dev::toHex(digest, digest + size), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
    EXPECT_NE(dev::toHex(dev::EmptySHA3.begin(), dev::EmptySHA3.end()), dev::toHex(digest, digest + size));
}

TEST(KeccakTest, StartUpConstants)
{
    EXPECT_EQ(dev::toHex(dev::EmptySHA3.begin(), dev::EmptySHA3.end()),
        "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    // 0xc0 is the RLP encoding of an empty list, so this constant is the hash of that single byte
    // and not of empty input.
    EXPECT_EQ(dev::EmptyListSHA3, dev::sha3(dev::bytesConstRef(bytes { 0xc0 })));
}

TEST(KeccakTest, OutputMustHoldExactly32Bytes)
{
    bytes const input = bytesOf("abc");
    // Covers an empty buffer, one byte too few, one too many, and a whole multiple of the digest
    // size.
    for (std::size_t size : { 0, 31, 33, 64 }) {
        bytes output(size, 0x55);
        EXPECT_FALSE(dev::sha3(dev::bytesConstRef(input), dev::bytesRef(output))) << size;
        // The 0x55 fill shows that a refused call writes nothing, not even a partial digest.
        EXPECT_EQ(output, bytes(size, 0x55)) << size;
    }
    bytes output(32, 0x55);
    EXPECT_TRUE(dev::sha3(dev::bytesConstRef(input), dev::bytesRef(output)));
    EXPECT_EQ(dev::toHex(output.begin(), output.end()), keccakHex(input));
}

TEST(KeccakTest, Keccak512KnownDigests)
{
    // Empty input is passed as a null pointer with length 0, which the function has to accept. The
    // 512-bit result is 64 bytes, hence 128 hex digits.
    bytes const empty = wordBytes(ethash_keccak512(nullptr, 0).word64s);
    EXPECT_EQ(dev::toHex(empty.begin(), empty.end()),
        "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
        "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e");
}

TEST(KeccakTest, FixedSizeEntryPointsMatchTheGeneralOnes)
{
    // The step 37 is odd, so the 64 values stay distinct modulo 256; input[7] is 7 * 37 + 11 =
    // 270, stored as 14. A function that read the wrong bytes would therefore give another digest.
    bytes input(64);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<std::uint8_t>(i * 37 + 11);

    auto const general256 = ethash_keccak256(input.data(), 32);
    // The fixed-size functions take no length; it is part of their name. This one must read just
    // the first 32 of the 64 bytes, as the general call above does.
    auto const fixed256 = ethash_keccak256_32(input.data());
    EXPECT_EQ(wordBytes(general256.word64s), wordBytes(fixed256.word64s));

    auto const general512 = ethash_keccak512(input.data(), 64);
    auto const fixed512 = ethash_keccak512_64(input.data());
    EXPECT_EQ(wordBytes(general512.word64s), wordBytes(fixed512.word64s));
}

TEST(KeccakTest, BothPermutationBuildsAgree)
{
    // Has to come before the calls below, since BMI instructions fault on a processor that lacks
    // them. GTEST_SKIP returns from the test and reports it as skipped, not passed.
    if (!keccakf1600_bmi_supported())
        GTEST_SKIP() << "this processor lacks BMI1 or BMI2";
#if defined(__x86_64__) || defined(__i386__)
    // 25 words of 64 bits make up the 1600-bit state. Each word starts with a different value, so
    // lanes that get mixed up show in the result.
    std::uint64_t generic[25];
    for (unsigned i = 0; i < 25; ++i)
        generic[i] = 0x0123456789abcdefULL * (i + 1);
    std::uint64_t bmi[25];
    std::memcpy(bmi, generic, sizeof generic);
    // Both functions change the state in place, so each round starts from the output of the one
    // before, and three rounds compare three different states.
    for (int round = 0; round < 3; ++round) {
        keccakf1600_generic(generic);
        keccakf1600_bmi(bmi);
        EXPECT_EQ(std::memcmp(generic, bmi, sizeof generic), 0) << round;
    }
#endif
}

} // namespace keccak_test
