#include "keys/Bech32.h"
#include "keys/SegwitAddr.h"

#include "crypto/Hex.h"

#include <gtest/gtest.h>

#include <string>

namespace bech32_test {

using kalvren::crypto::EncodeHex;

std::string Lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Valid strings of BIP-173 (Bech32) and BIP-350 (Bech32m). No string is valid in both.
TEST(Bech32Test, DecodesPublishedValidStringsWithTheirEncoding)
{
    struct Case {
        const char* text;
        bech32::Encoding encoding;
    };
    const Case cases[] = {
        { "A12UEL5L", bech32::Encoding::BECH32 },
        { "a12uel5l", bech32::Encoding::BECH32 },
        { "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs", bech32::Encoding::BECH32 },
        { "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", bech32::Encoding::BECH32 },
        { "11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j", bech32::Encoding::BECH32 },
        { "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", bech32::Encoding::BECH32 },
        { "?1ezyfcl", bech32::Encoding::BECH32 },
        { "A1LQFN3A", bech32::Encoding::BECH32M },
        { "a1lqfn3a", bech32::Encoding::BECH32M },
        { "an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6", bech32::Encoding::BECH32M },
        { "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx", bech32::Encoding::BECH32M },
        { "11llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllludsr8", bech32::Encoding::BECH32M },
        { "split1checkupstagehandshakeupstreamerranterredcaperredlc445v", bech32::Encoding::BECH32M },
        { "?1v759aa", bech32::Encoding::BECH32M },
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        const bech32::DecodeResult result = bech32::decode(text);
        EXPECT_EQ(result.encoding, c.encoding) << text;
        const std::string lower = Lower(text);
        EXPECT_EQ(result.hrp, lower.substr(0, lower.rfind('1'))) << text;
        EXPECT_EQ(bech32::encode(result.hrp, result.data, c.encoding), lower) << text;
    }
}

TEST(Bech32Test, RefusesPublishedInvalidStrings)
{
    const std::string cases[] = {
        // BIP-173
        std::string("\x20") + "1nwldj5", std::string("\x7f") + "1axkwrx", std::string("\x80") + "1eym55h",
        "an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",
        "pzry9x0s0muk", "1pzry9x0s0muk", "x1b4n0q5v", "li1dgmt3", std::string("de1lg7wt") + "\xff", "A1G7SGD8",
        "10a06t8", "1qzzfhee",
        // BIP-350
        std::string("\x20") + "1xj0phk", std::string("\x7f") + "1g6xzxy", std::string("\x80") + "1vctc34",
        "an84characterslonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11d6pts4",
        "qyrz8wqd2c9m", "1qyrz8wqd2c9m", "y1b0jsk6g", "lt1igcx5c0", "in1muywd", "mm1crxm3i", "au1s5cgom", "M1VUXWEZ",
        "16plkw9", "1p2gdwpf",
        // mixed case
        "A12uEL5L",
    };
    for (const auto& text : cases) {
        const bech32::DecodeResult result = bech32::decode(text);
        EXPECT_EQ(result.encoding, bech32::Encoding::INVALID) << text;
        EXPECT_TRUE(result.hrp.empty()) << text;
        EXPECT_TRUE(result.data.empty()) << text;
    }
}

std::string ScriptPubKey(int version, const std::vector<std::uint8_t>& program)
{
    std::vector<std::uint8_t> script { static_cast<std::uint8_t>(version == 0 ? 0 : 0x50 + version),
        static_cast<std::uint8_t>(program.size()) };
    script.insert(script.end(), program.begin(), program.end());
    return EncodeHex(script);
}

// BIP-350's valid addresses (which replace BIP-173's v1+ ones) with their output scripts.
TEST(SegwitAddrTest, DecodesAndReencodesPublishedAddresses)
{
    struct Case {
        const char* address;
        const char* script;
    };
    const Case cases[] = {
        { "BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", "0014751e76e8199196d454941c45d1b3a323f1433bd6" },
        { "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7", "00201863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262" },
        { "bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kt5nd6y", "5128751e76e8199196d454941c45d1b3a323f1433bd6751e76e8199196d454941c45d1b3a323f1433bd6" },
        { "BC1SW50QGDZ25J", "6002751e" },
        { "bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs", "5210751e76e8199196d454941c45d1b3a323" },
        { "tb1qqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesrxh6hy", "0020000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433" },
        { "tb1pqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesf3hn0c", "5120000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433" },
        { "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0", "512079be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798" },
    };
    for (const auto& c : cases) {
        const std::string lower = Lower(c.address);
        const std::string hrp = lower.substr(0, 2);
        const auto [version, program] = segwit_addr::decode(hrp, c.address);
        ASSERT_GE(version, 0) << c.address;
        EXPECT_EQ(ScriptPubKey(version, program), c.script) << c.address;
        EXPECT_EQ(segwit_addr::encode(hrp, version, program), lower) << c.address;
        EXPECT_EQ(segwit_addr::decode(hrp == "bc" ? "tb" : "bc", c.address).first, -1) << "other network: " << c.address;
    }
}

TEST(SegwitAddrTest, RefusesPublishedInvalidAddresses)
{
    const char* const cases[] = {
        // BIP-173 (its v1+ valid addresses carry Bech32 checksums, now invalid too)
        "tc1qw508d6qejxtdg4y5r3zarvary0c5xw7kg3g4ty", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5",
        "BC13W508D6QEJXTDG4Y5R3ZARVARY0C5XW7KN40WF2", "bc1rw5uspcuh",
        "bc10w508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kw5rljs90",
        "BC1QR508D6QEJXTDG4Y5R3ZARVARYV98GJ9P", "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sL5k7",
        "bc1zw508d6qejxtdg4y5r3zarvaryvqyzf3du", "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3pjxtptv",
        "bc1gmk9yu", "bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7k7grplx",
        "BC1SW50QA3JX3S", "bc1zw508d6qejxtdg4y5r3zarvaryvg6kdaj",
        // BIP-350
        "tc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq5zuyut",
        "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqh2y7hd",
        "tb1z0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqglt7rf",
        "BC1S0XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ54WELL",
        "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kemeawh", "tb1q0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq24jc47",
        "bc1p38j9r5y49hruaue7wxjce0updqjuyyx0kh56v8s25huc6995vvpql3jow4",
        "BC130XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ7ZWS8R", "bc1pw5dgrnzv",
        "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v8n0nx0muaewav253zgeav",
        "tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq47Zagq",
        "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v07qwwzcrf",
        "tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vpggkg4j",
    };
    for (const char* address : cases) {
        for (const char* hrp : { "bc", "tb" }) {
            const auto [version, program] = segwit_addr::decode(hrp, address);
            EXPECT_EQ(version, -1) << address;
            EXPECT_TRUE(program.empty()) << address;
        }
    }
}

TEST(SegwitAddrTest, EncodesWalletProgramsAndRefusesImpossibleOnes)
{
    const std::vector<std::uint8_t> keyHash(20, 0x11);
    const std::string p2wpkh = segwit_addr::encode("bc", 0, keyHash);
    EXPECT_EQ(p2wpkh.size(), 42u);
    EXPECT_EQ(p2wpkh.substr(0, 4), "bc1q");
    const std::string p2wsh = segwit_addr::encode("tb", 0, std::vector<std::uint8_t>(32, 0x22));
    EXPECT_EQ(p2wsh.size(), 62u);
    EXPECT_EQ(p2wsh.substr(0, 4), "tb1q");

    EXPECT_EQ(segwit_addr::encode("bc", 0, std::vector<std::uint8_t>(21, 0x11)), "");
    EXPECT_EQ(segwit_addr::encode("bc", 1, std::vector<std::uint8_t>(1, 0x11)), "");
    EXPECT_EQ(segwit_addr::encode("bc", 1, std::vector<std::uint8_t>(41, 0x11)), "");
    for (int version : { -1, 17, 40 })
        EXPECT_EQ(segwit_addr::encode("bc", version, keyHash), "") << version;
}

} // namespace bech32_test
