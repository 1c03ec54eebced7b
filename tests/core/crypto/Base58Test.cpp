#include "crypto/Base58.h"

#include "crypto/Hex.h"

#include <gtest/gtest.h>

namespace base58_test {

using kalvren::crypto::DecodeHex;
using kalvren::crypto::EncodeHex;

// The encode/decode pairs published with Bitcoin's reference client.
TEST(Base58Test, EncodesAndDecodesReferencePairs)
{
    struct Case {
        const char* hex;
        const char* text;
    };
    const Case cases[] = {
        { "", "" },
        { "61", "2g" },
        { "626262", "a3gV" },
        { "636363", "aPEr" },
        { "73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2" },
        { "00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L" },
        { "516b6fcd0f", "ABnLTmg" },
        { "bf4f89001e670274dd", "3SEo3LWLoPntC" },
        { "572e4794", "3EFU7m" },
        { "ecac89cad93923c02321", "EJDM8drfXA6uyA" },
        { "10c8511e", "Rt5zm" },
        { "00000000000000000000", "1111111111" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kalvren::crypto::EncodeBase58(DecodeHex(c.hex)), c.text) << c.hex;
        const auto decoded = kalvren::crypto::DecodeBase58(c.text);
        ASSERT_TRUE(decoded.has_value()) << c.text;
        EXPECT_EQ(EncodeHex(*decoded), c.hex);
    }
}

TEST(Base58Test, RefusesCharactersOutsideTheAlphabet)
{
    for (const char* text : { "0", "O", "I", "l", "3mJr0", "abc def" })
        EXPECT_FALSE(kalvren::crypto::DecodeBase58(text).has_value()) << text;
}

TEST(Base58Test, CheckedFormRoundTripsAnAddressAndRefusesABadChecksum)
{
    const auto payload = DecodeHex("00f54a5851e9372b87810a8e60cdd2e7cfd80b6e31");
    EXPECT_EQ(kalvren::crypto::EncodeBase58Check(payload), "1PMycacnJaSqwwJqjawXBErnLsZ7RkXUAs");
    const auto decoded = kalvren::crypto::DecodeBase58Check("1PMycacnJaSqwwJqjawXBErnLsZ7RkXUAs");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, payload);

    for (const char* text : { "1PMycacnJaSqwwJqjawXBErnLsZ7RkXUAt", "1PMycacnJaSqwwJqjawXBErnLsZ7RkXUA", "", "1", "0PMyc" })
        EXPECT_FALSE(kalvren::crypto::DecodeBase58Check(text).has_value()) << text;
}

} // namespace base58_test
