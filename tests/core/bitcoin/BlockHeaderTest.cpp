#include "bitcoin/BlockHeader.h"
#include "bitcoin/HeaderRules.h"

#include "crypto/Hex.h"
#include "currency/ChainTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace block_header_test {

using namespace kalvren::bitcoin;

// A main-network header at the retarget boundary 961,632 (a block that lost its race, so its
// proof of work is real) and its hash as explorers show it.
const char* const kHeader961632 = "1000d6278ace279314a28a2fbb9ed7260491672a4417c99d7f80000000000000000000009b527fba6703332cdb"
                                  "7ba0e442dc6c77cc197ecf5378a49812651f3d900140d49c8d776a3d350217d28d6bbf";
const char* const kHash961632 = "0000000000000000000169eb6f811ddbd0daf343af7b62180cdb13e7c78dbc16";

// The rules the chain table gives Bitcoin's main or test network.
HeaderRules BitcoinRules(bool testnet) { return kalvren::core::chains::FindChain("BTC")->Forms(testnet).headers->rules; }

BlockHeader ParseHex(const std::string& hex)
{
    const auto bytes = kalvren::crypto::DecodeHex(hex);
    return *BlockHeader::Parse(bytes.data(), bytes.size());
}

TEST(BlockHeaderTest, ReadsAndWritesARealHeader)
{
    const BlockHeader header = ParseHex(kHeader961632);
    EXPECT_EQ(header.HashHex(), kHash961632);
    EXPECT_EQ(HashToHex(header.prevHash), "00000000000000000000807f9dc917442a67910426d79ebb2f8aa2149327ce8a");
    EXPECT_EQ(header.bits, 0x1702353du);
    EXPECT_EQ(header.time, 0x6a778d9cu);
    const auto bytes = header.Serialise();
    EXPECT_EQ(kalvren::crypto::EncodeHex({ bytes.begin(), bytes.end() }), kHeader961632);
    EXPECT_TRUE(MeetsItsTarget(header));
    EXPECT_FALSE(BlockHeader::Parse(header.Serialise().data(), BlockHeader::kSize - 1));
}

TEST(BlockHeaderTest, AHeaderMustMeetTheTargetItsBitsClaim)
{
    BlockHeader otherNonce = ParseHex(kHeader961632);
    otherNonce.nonce += 1;
    EXPECT_FALSE(MeetsItsTarget(otherNonce));
    // Easier bits do not make the hash meet them: the hash covers the bits.
    BlockHeader easierBits = ParseHex(kHeader961632);
    easierBits.bits = 0x1d00ffff;
    EXPECT_FALSE(MeetsItsTarget(easierBits));
    BlockHeader negativeBits = ParseHex(kHeader961632);
    negativeBits.bits = 0x04923456;
    EXPECT_FALSE(MeetsItsTarget(negativeBits));
}

TEST(BlockHeaderTest, CompactBitsEncodeTargets)
{
    const std::map<std::uint32_t, std::string> targets {
        { 0x1d00ffff, "00000000ffff0000000000000000000000000000000000000000000000000000" },
        { 0x1702353d, "00000000000000000002353d0000000000000000000000000000000000000000" },
        { 0x207fffff, "7fffff0000000000000000000000000000000000000000000000000000000000" },
        { 0x05009234, "0000000000000000000000000000000000000000000000000000000092340000" },
        { 0x03123456, "0000000000000000000000000000000000000000000000000000000000123456" },
        { 0x02123456, "0000000000000000000000000000000000000000000000000000000000001234" },
    };
    for (const auto& [bits, hex] : targets) {
        SCOPED_TRACE(bits);
        ASSERT_TRUE(TargetFromBits(bits));
        EXPECT_EQ(TargetFromBits(bits)->ToHex(), hex);
        if (bits != 0x02123456) {
            EXPECT_EQ(BitsFromTarget(*TargetFromBits(bits)), bits);
        }
    }
    // Negative, zero and overflowing encodings name no target.
    for (const std::uint32_t bits : { 0x04923456u, 0x01fedcbau, 0x00000000u, 0x1d000000u, 0xff123456u, 0x23000100u,
             0x22010000u }) {
        SCOPED_TRACE(bits);
        EXPECT_FALSE(TargetFromBits(bits));
    }
    // A mantissa whose top bit is set moves up a byte rather than read as a sign.
    EXPECT_EQ(BitsFromTarget(Uint256(0x80)), 0x02008000u);
}

TEST(BlockHeaderTest, WorkIsTheExpectedNumberOfHashes)
{
    // The work of a minimum-difficulty main-network block, as every node counts the genesis block.
    EXPECT_EQ(WorkOf(*TargetFromBits(0x1d00ffff)), Uint256(0x100010001ull));
    EXPECT_EQ(WorkOf(*TargetFromBits(0x207fffff)), Uint256(2));
    EXPECT_LT(WorkOf(*TargetFromBits(0x1d00ffff)), WorkOf(*TargetFromBits(0x1702353d)));
}

TEST(HeaderRulesTest, MainNetworkRetargetsFromThePeriodsTimespan)
{
    struct Period {
        const char* what;
        std::uint32_t lastBits;
        std::uint32_t firstTime;
        std::uint32_t lastTime;
        std::uint32_t bits;
    };
    // Real main-network retargets: the first block of the period (2,015 before its last), the last.
    const Period periods[] {
        { "first retarget (32,256)", 0x1d00ffff, 1261130161, 1262152739, 0x1d00d86a },
        { "slow period kept at the limit (2,016)", 0x1d00ffff, 1231006505, 1233061996, 0x1d00ffff },
        { "fast period clamped to a quarter (68,544)", 0x1c05a3f4, 1279008237, 1279297671, 0x1c0168fd },
        { "slow period clamped to four times (48,384)", 0x1c387f6f, 1263163443, 1269211443, 0x1d00e1fd },
    };
    const HeaderRules rules = BitcoinRules(false);
    for (const auto& period : periods) {
        SCOPED_TRACE(period.what);
        EXPECT_EQ(rules.RetargetBits(period.lastBits, period.lastTime, period.firstTime), period.bits);
    }
}

// A limit near 2^256, as a test chain's may be: the target scaled by up to four two-weeks passes
// 2^256 in the middle of the sum, and must come out as the true quotient kept at the limit.
TEST(HeaderRulesTest, RetargetsNearTheTopOf256BitsDoNotWrap)
{
    struct Period {
        const char* what;
        std::uint32_t measured;
        std::uint32_t bits;
    };
    const std::uint32_t twoWeeks = HeaderRules::kTargetTimespan;
    const Period periods[] {
        { "two weeks keep the target", twoWeeks, 0x207fffff },
        { "slow period clamped to four times, kept at the limit", 5 * twoWeeks, 0x207fffff },
        { "twice as slow, kept at the limit", 2 * twoWeeks, 0x207fffff },
        { "fast period clamped to a quarter", 1, 0x201fffff },
        { "half the time, half the target", twoWeeks / 2, 0x203fffff },
    };
    const HeaderRules rules = HeaderRules::Retargeting(0x207fffff, HeaderRules::kRetargetInterval, {});
    for (const auto& period : periods) {
        SCOPED_TRACE(period.what);
        EXPECT_EQ(rules.RetargetBits(0x207fffff, 1600000000 + period.measured, 1600000000), period.bits);
    }
}

// Headers by height for the rules to read, from a checkpoint at a period's first block.
struct Chain {
    std::map<std::uint32_t, BlockHeader> headers;

    void Add(std::uint32_t height, std::uint32_t time, std::uint32_t bits)
    {
        BlockHeader header;
        header.time = time;
        header.bits = bits;
        headers[height] = header;
    }
    HeaderRules::HeaderAt At() const
    {
        return [this](std::uint32_t height) { return headers.at(height); };
    }
};

TEST(HeaderRulesTest, TestNetworkAllowsMinimumDifficultyAfterTwentyMinutes)
{
    const HeaderRules rules = BitcoinRules(true).WithCheckpoint({ 1455840, {}, std::nullopt });
    const std::uint32_t limit = rules.PowLimitBits();
    const std::uint32_t period = 0x1a0127b4;
    Chain chain;
    // Times of test-network blocks 1,457,003 to 1,457,005: the second came 20 minutes and a second
    // after the first, the third 7 minutes after that.
    chain.Add(1455840, 1550000000, period);
    chain.Add(1457003, 1550062861, period);
    EXPECT_EQ(rules.RequiredBits(1457004, 1550064062, chain.At()), limit);
    EXPECT_EQ(rules.RequiredBits(1457004, 1550064061, chain.At()), period);
    chain.Add(1457004, 1550064062, limit);
    // Walking back over minimum-difficulty blocks finds the period's target.
    for (std::uint32_t height = 1455841; height < 1457003; ++height)
        chain.Add(height, 1550000000 + height - 1455840, height % 3 == 0 ? limit : period);
    EXPECT_EQ(rules.RequiredBits(1457005, 1550064482, chain.At()), period);
    // The main network has no such rule.
    const HeaderRules main = BitcoinRules(false).WithCheckpoint({ 1455840, {}, std::nullopt });
    EXPECT_EQ(main.RequiredBits(1457004, 1550064062, chain.At()), period);
}

TEST(HeaderRulesTest, AtAPeriodsFirstBlockTheTestNetworkRetargetsToo)
{
    const HeaderRules rules = BitcoinRules(true).WithCheckpoint({ 30240, {}, std::nullopt });
    Chain chain;
    chain.Add(30240, 1261130161, 0x1d00ffff);
    chain.Add(32255, 1262152739, 0x1d00ffff);
    // An hour late is no reason for the minimum at a retarget.
    EXPECT_EQ(rules.RequiredBits(32256, 1262152739 + 3600, chain.At()), 0x1d00d86au);
}

TEST(HeaderRulesTest, RegtestKeepsItsLimitFromItsGenesis)
{
    const HeaderRules rules = HeaderRules::Regtest();
    const Checkpoint& genesis = rules.GetCheckpoint();
    EXPECT_EQ(genesis.height, 0u);
    ASSERT_TRUE(genesis.header);
    EXPECT_EQ(HashToHex(genesis.hash), "0f9188f13cb7b2c71f2a335e3a4fc328bf5beb436012afca590b1a11466e2206");
    EXPECT_TRUE(MeetsItsTarget(*genesis.header));
    Chain chain;
    chain.Add(2015, 1296688602, 0x207fffff);
    chain.Add(0, 1, 0x207fffff);
    EXPECT_EQ(rules.RequiredBits(2016, 1296688602 + 60, chain.At()), 0x207fffffu);
}

} // namespace block_header_test
