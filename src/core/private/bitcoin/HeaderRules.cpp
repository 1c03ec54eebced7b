#include "bitcoin/HeaderRules.h"

#include <utility>

namespace kalvren::bitcoin {
namespace {

constexpr std::uint32_t kMainPowLimitBits = 0x1d00ffff;
constexpr std::uint32_t kRegtestPowLimitBits = 0x207fffff;

Checkpoint CheckpointAt(std::uint32_t height, const char* hashHex)
{
    return { height, *HashFromHex(hashHex), std::nullopt };
}

// The regtest genesis block's header, which every regtest node shares.
BlockHeader RegtestGenesis()
{
    BlockHeader genesis;
    genesis.version = 1;
    genesis.merkleRoot = *HashFromHex("4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b");
    genesis.time = 1296688602;
    genesis.bits = kRegtestPowLimitBits;
    genesis.nonce = 2;
    return genesis;
}

} // namespace

HeaderRules::HeaderRules(std::uint32_t powLimitBits, bool retargets, bool minimumDifficultyBlocks, Checkpoint checkpoint)
    : m_powLimitBits(powLimitBits)
    , m_retargets(retargets)
    , m_minimumDifficultyBlocks(minimumDifficultyBlocks)
    , m_checkpoint(std::move(checkpoint))
{
}

// The main and test networks start from their genesis blocks (height 0, a period's first block)
// until recent retarget-boundary headers are built in: correct, but a first sync fetches them all.
HeaderRules HeaderRules::Mainnet()
{
    return { kMainPowLimitBits, true, false, CheckpointAt(0, "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f") };
}

HeaderRules HeaderRules::Testnet()
{
    return { kMainPowLimitBits, true, true, CheckpointAt(0, "000000000933ea01ad0ee984209779baaec3ced90fa3f408719526f8d77f4943") };
}

HeaderRules HeaderRules::Regtest()
{
    const BlockHeader genesis = RegtestGenesis();
    return { kRegtestPowLimitBits, false, true, { 0, genesis.Hash(), genesis } };
}

HeaderRules HeaderRules::WithCheckpoint(Checkpoint checkpoint) const
{
    return { m_powLimitBits, m_retargets, m_minimumDifficultyBlocks, std::move(checkpoint) };
}

std::uint32_t HeaderRules::RequiredBits(std::uint32_t height, std::uint32_t time, const HeaderAt& at) const
{
    const BlockHeader parent = at(height - 1);
    if (!m_retargets)
        return parent.bits;
    if (height % kRetargetInterval == 0) {
        // The period's first block is the one 2,015 before the parent, not 2,016: the span
        // measured leaves one block interval out, as the network has always done.
        return RetargetBits(parent.bits, parent.time, at(height - kRetargetInterval).time);
    }
    if (!m_minimumDifficultyBlocks)
        return parent.bits;
    if (time > parent.time + 2 * kTargetSpacing)
        return m_powLimitBits;
    // Otherwise the target of the last block of the period that was no minimum-difficulty one.
    std::uint32_t walk = height - 1;
    BlockHeader header = parent;
    while (walk % kRetargetInterval != 0 && walk > m_checkpoint.height && header.bits == m_powLimitBits)
        header = at(--walk);
    return header.bits;
}

std::uint32_t HeaderRules::RetargetBits(std::uint32_t lastBits, std::uint32_t lastTime, std::uint32_t firstTime) const
{
    const std::int64_t measured = static_cast<std::int64_t>(lastTime) - static_cast<std::int64_t>(firstTime);
    std::int64_t timespan = measured;
    if (timespan < kTargetTimespan / 4)
        timespan = kTargetTimespan / 4;
    if (timespan > static_cast<std::int64_t>(kTargetTimespan) * 4)
        timespan = static_cast<std::int64_t>(kTargetTimespan) * 4;
    const Uint256 limit = *TargetFromBits(m_powLimitBits);
    const Uint256 last = TargetFromBits(lastBits).value_or(limit);
    Uint256 target = (last * static_cast<std::uint32_t>(timespan)) / Uint256(kTargetTimespan);
    if (target > limit)
        target = limit;
    return BitsFromTarget(target);
}

} // namespace kalvren::bitcoin
