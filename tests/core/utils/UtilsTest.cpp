#include "utils/Utils.h"

#include "crypto/Hex.h"
#include "crypto/SHA256.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace utils_test {

using namespace kalvren::utils;

TEST(SwapSecretTest, IsSixtyFourLowerCaseHexDigitsAndNew)
{
    const std::regex form("^[0-9a-f]{64}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string secret = GenHtlcSecretHex256();
        EXPECT_TRUE(std::regex_match(secret, form)) << secret;
        seen.insert(secret);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(SwapSecretTest, HashIsSha256OfTheSecretBytes)
{
    const std::string secret = GenHtlcSecretHex256();
    EXPECT_EQ(GenHtlcSecretHashHex256(secret), SHA256::bytesToHexHash(kalvren::crypto::DecodeHex(secret)));
    // A fixed case, checked with `printf '\x00...\x01' | sha256sum`-style tools.
    const std::string one = std::string(62, '0') + "01";
    EXPECT_EQ(GenHtlcSecretHashHex256(one), "ec4916dd28fc4c10d78e287ca5d9cc51ee1ae73cbfde08c6b37324cbfaac8bc5");
    EXPECT_EQ(GenHtlcSecretHashHex256(StdStringToUpper(secret)), GenHtlcSecretHashHex256(secret));
}

TEST(CaseTest, FoldsAsciiLettersOnly)
{
    EXPECT_EQ(StdStringToLower("BTC-0x9F\xC3\x89"), "btc-0x9f\xC3\x89");
    EXPECT_EQ(StdStringToUpper("usdt_1a"), "USDT_1A");
}

// Hashes and addresses match in either letter case, and in nothing else.
TEST(CaseTest, TextsMatchIgnoringAsciiCaseOnly)
{
    const struct {
        const char* left;
        const char* right;
        bool same;
    } cases[] = {
        { "0xAbCdEf09", "0xabcdef09", true },
        { "", "", true },
        { "0xabc", "0xabcd", false },
        { "0xabc", "0Xabc", true },
        { "\xC3\x89", "\xC3\xA9", false },
        { "a[", "A{", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameTextIgnoringCase(c.left, c.right), c.same) << c.left << " / " << c.right;
}

TEST(WipeTest, ZeroesAndEmpties)
{
    std::vector<std::uint8_t> key(32, 0xaa);
    const std::uint8_t* data = key.data();
    ZeroMemorySecure(key.data(), key.size());
    EXPECT_EQ(std::count(data, data + 32, 0), 32);
    std::string words = "abandon abandon";
    Wipe(words);
    EXPECT_TRUE(words.empty());
}

} // namespace utils_test
