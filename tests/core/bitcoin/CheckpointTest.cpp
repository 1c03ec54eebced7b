#include "bitcoin/BlockHeader.h"
#include "bitcoin/HeaderRules.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

// A checkpoint in the middle of a retarget period, on a chain mined here under main-network rules
// with an easy limit and a period of eight blocks.
namespace checkpoint_test {

using namespace kalvren::bitcoin;

// Easy enough to mine at once, hard enough that a retarget's product stays within 256 bits.
constexpr std::uint32_t kLimitBits = 0x1f0fffff;
constexpr std::uint32_t kInterval = 8;
constexpr std::uint32_t kCheckpointHeight = 13;
constexpr std::uint32_t kTip = 23;
// Half the target spacing: the retarget at 16 lowers the target by what the period measured.
constexpr std::uint32_t kSpacing = HeaderRules::kTargetSpacing / 2;

void Mine(BlockHeader& header)
{
    while (!MeetsItsTarget(header))
        ++header.nonce;
}

// Headers 0 to kTip, each with the bits the rules require of it; `salt` makes another chain.
std::vector<BlockHeader> MineChain(std::uint8_t salt)
{
    BlockHeader genesis;
    genesis.version = 1;
    genesis.merkleRoot[0] = salt;
    genesis.time = 1700000000;
    genesis.bits = kLimitBits;
    Mine(genesis);
    const HeaderRules rules = HeaderRules::Retargeting(kLimitBits, kInterval, { 0, genesis.Hash(), genesis });
    std::vector<BlockHeader> chain { genesis };
    for (std::uint32_t height = 1; height <= kTip; ++height) {
        BlockHeader header;
        header.version = 1;
        header.prevHash = chain.back().Hash();
        header.merkleRoot[0] = salt;
        header.merkleRoot[1] = static_cast<std::uint8_t>(height);
        header.time = chain.back().time + kSpacing;
        header.bits = rules.RequiredBits(height, header.time, [&](std::uint32_t at) { return chain.at(at); });
        Mine(header);
        chain.push_back(header);
    }
    return chain;
}

class CheckpointTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { chain = MineChain(1); }

    static HeaderRules Rules()
    {
        return HeaderRules::Retargeting(kLimitBits, kInterval, { kCheckpointHeight, chain[kCheckpointHeight].Hash(), std::nullopt });
    }
    // The headers from `first` to `last` as a chain keeps them.
    static std::vector<BlockHeader> Run(std::uint32_t first, std::uint32_t last)
    {
        return { chain.begin() + first, chain.begin() + last + 1 };
    }

    static inline std::vector<BlockHeader> chain;
};

TEST_F(CheckpointTest, TheHeadersOfItsPeriodUpToItAreTakenWhenTheyLeadToItsHash)
{
    const HeaderRules rules = Rules();
    ASSERT_EQ(rules.FirstKeptHeight(), 8u) << "the first block of the checkpoint's period";
    EXPECT_EQ(rules.FaultOfRunToCheckpoint(Run(8, kCheckpointHeight)), nullptr);

    // A forger re-mines the period before the checkpoint from a header of its own on.
    std::vector<BlockHeader> forged = Run(8, kCheckpointHeight);
    forged[2].merkleRoot[5] ^= 1;
    Mine(forged[2]);
    EXPECT_NE(rules.FaultOfRunToCheckpoint(forged), nullptr) << "header 11 no longer links";
    for (std::size_t i = 3; i < forged.size(); ++i) {
        forged[i].prevHash = forged[i - 1].Hash();
        Mine(forged[i]);
    }
    EXPECT_NE(rules.FaultOfRunToCheckpoint(forged), nullptr) << "a linked forgery misses the checkpoint's hash";
    EXPECT_NE(rules.FaultOfRunToCheckpoint(MineChain(2)), nullptr) << "another chain";
    EXPECT_NE(rules.FaultOfRunToCheckpoint(Run(9, kCheckpointHeight)), nullptr) << "a run short of the period's first";
    EXPECT_NE(rules.FaultOfRunToCheckpoint(Run(8, kCheckpointHeight - 1)), nullptr) << "a run short of the checkpoint";
}

TEST_F(CheckpointTest, TheRulesGoOnFromItAndRetargetWithThePeriodsFirstTime)
{
    const HeaderRules rules = Rules();
    // What a chain keeps: asked for a height below the period, `at` throws.
    std::map<std::uint32_t, BlockHeader> kept;
    for (std::uint32_t height = 8; height <= kCheckpointHeight; ++height)
        kept[height] = chain[height];
    const HeaderRules::HeaderAt at = [&](std::uint32_t height) { return kept.at(height); };
    for (std::uint32_t height = kCheckpointHeight + 1; height <= kTip; ++height) {
        ASSERT_EQ(rules.FaultOf(height, chain[height], chain[height].Hash(), chain[height - 1].Hash(), at), nullptr) << "header " << height;
        kept[height] = chain[height];
    }
    ASSERT_NE(chain[16].bits, chain[15].bits) << "the chain retargets at 16";

    // A header at the retarget that keeps the old bits, or one in the period after it that
    // carries the limit, is refused.
    for (const std::uint32_t height : { 16u, 20u }) {
        BlockHeader easy = chain[height];
        easy.bits = kLimitBits;
        Mine(easy);
        EXPECT_STREQ(rules.FaultOf(height, easy, easy.Hash(), chain[height - 1].Hash(), at), "carries other bits than the rules require")
            << "header " << height;
    }
    BlockHeader unlinked = chain[14];
    unlinked.prevHash = chain[12].Hash();
    EXPECT_STREQ(rules.FaultOf(14, unlinked, unlinked.Hash(), chain[13].Hash(), at), "does not link to the header before it");
}

} // namespace checkpoint_test
