#include "bitcoin/HeaderRules.h"

#include <algorithm>
#include <utility>

namespace kalvren::bitcoin {
namespace {

constexpr std::uint32_t kRegtestPowLimitBits = 0x207fffff;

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

HeaderRules::HeaderRules(
    std::uint32_t powLimitBits, std::uint32_t retargetInterval, bool minimumDifficultyBlocks, Checkpoint checkpoint)
    : m_powLimitBits(powLimitBits)
    , m_retargetInterval(retargetInterval)
    , m_minimumDifficultyBlocks(minimumDifficultyBlocks)
    , m_checkpoint(std::move(checkpoint))
{
}

HeaderRules HeaderRules::Regtest()
{
    const BlockHeader genesis = RegtestGenesis();
    return { kRegtestPowLimitBits, 0, true, { 0, genesis.Hash(), genesis } };
}

HeaderRules HeaderRules::Retargeting(std::uint32_t powLimitBits, std::uint32_t retargetInterval, Checkpoint checkpoint)
{
    return { powLimitBits, std::max<std::uint32_t>(retargetInterval, 1), false, std::move(checkpoint) };
}

HeaderRules HeaderRules::WithCheckpoint(Checkpoint checkpoint) const
{
    return { m_powLimitBits, m_retargetInterval, m_minimumDifficultyBlocks, std::move(checkpoint) };
}

std::uint32_t HeaderRules::FirstKeptHeight() const
{
    if (m_retargetInterval == 0)
        return m_checkpoint.height;
    return m_checkpoint.height / m_retargetInterval * m_retargetInterval;
}

std::uint32_t HeaderRules::RequiredBits(std::uint32_t height, std::uint32_t time, const HeaderAt& at) const
{
    const BlockHeader parent = at(height - 1);
    if (m_retargetInterval == 0)
        return parent.bits;
    if (height % m_retargetInterval == 0) {
        // The period's first block is the one 2,015 before the parent, not 2,016: the span
        // measured leaves one block interval out, as the network has always done.
        return RetargetBits(parent.bits, parent.time, at(height - m_retargetInterval).time);
    }
    if (!m_minimumDifficultyBlocks)
        return parent.bits;
    if (time > parent.time + 2 * kTargetSpacing)
        return m_powLimitBits;
    // Otherwise the target of the last block of the period that was no minimum-difficulty one.
    std::uint32_t walk = height - 1;
    BlockHeader header = parent;
    while (walk % m_retargetInterval != 0 && walk > FirstKeptHeight() && header.bits == m_powLimitBits)
        header = at(--walk);
    return header.bits;
}

const char* HeaderRules::FaultOf(std::uint32_t height, const BlockHeader& header, const crypto::Hash256& hash,
    const crypto::Hash256& parent, const HeaderAt& at) const
{
    if (header.prevHash != parent)
        return "does not link to the header before it";
    if (header.bits != RequiredBits(height, header.time, at))
        return "carries other bits than the rules require";
    if (!HashMeetsTarget(hash, header.bits))
        return "misses its target";
    return nullptr;
}

const char* HeaderRules::FaultOfRunToCheckpoint(const std::vector<BlockHeader>& run) const
{
    if (run.size() != m_checkpoint.height - FirstKeptHeight() + 1)
        return "do not reach the checkpoint";
    for (std::size_t i = 1; i < run.size(); ++i) {
        if (run[i].prevHash != run[i - 1].Hash())
            return "do not link to each other";
    }
    if (run.back().Hash() != m_checkpoint.hash)
        return "do not lead to the checkpoint's hash";
    return nullptr;
}

std::uint32_t HeaderRules::RetargetBits(std::uint32_t lastBits, std::uint32_t lastTime, std::uint32_t firstTime) const
{
    const std::int64_t targetTimespan = static_cast<std::int64_t>(std::max<std::uint32_t>(m_retargetInterval, 1)) * kTargetSpacing;
    const std::int64_t measured = static_cast<std::int64_t>(lastTime) - static_cast<std::int64_t>(firstTime);
    std::int64_t timespan = measured;
    if (timespan < targetTimespan / 4)
        timespan = targetTimespan / 4;
    if (timespan > targetTimespan * 4)
        timespan = targetTimespan * 4;
    const Uint256 limit = *TargetFromBits(m_powLimitBits);
    const Uint256 last = TargetFromBits(lastBits).value_or(limit);
    // last * timespan / targetTimespan, split so that no product passes 2^256 whatever the limit:
    // the quotient's part is checked before it is scaled, the remainder's stays below 2^55.
    const Uint256 span(static_cast<std::uint64_t>(targetTimespan));
    const auto factor = static_cast<std::uint32_t>(timespan);
    const Uint256 quotient = last / span;
    const Uint256 remainder = last - quotient * static_cast<std::uint32_t>(targetTimespan);
    if (quotient > ~Uint256() / Uint256(factor))
        return BitsFromTarget(limit);
    const Uint256 scaledQuotient = quotient * factor;
    const Uint256 scaledRemainder = (remainder * factor) / span;
    if (scaledQuotient > ~Uint256() - scaledRemainder)
        return BitsFromTarget(limit);
    const Uint256 target = scaledQuotient + scaledRemainder;
    return BitsFromTarget(target > limit ? limit : target);
}

} // namespace kalvren::bitcoin
