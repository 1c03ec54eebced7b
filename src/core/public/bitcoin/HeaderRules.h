#pragma once

#include "bitcoin/BlockHeader.h"
#include "crypto/Hashes.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace kalvren::bitcoin {

// A header built into the program that a chain of headers starts from: nothing below it is
// fetched or checked. On the main and test networks it sits at the first height of a retarget
// period, so that every later period's first block lies at or above it.
struct Checkpoint {
    std::uint32_t height = 0;
    // In digest order.
    crypto::Hash256 hash {};
    // The header itself where the program carries it (a regtest genesis); otherwise it is
    // fetched and must hash to `hash`.
    std::optional<BlockHeader> header;
};

// The proof-of-work rules of one Bitcoin network: which bits a header must carry at a height,
// given the headers before it. Main and test networks retarget every 2,016 blocks; the test
// network also allows a minimum-difficulty block more than 20 minutes after its parent. Regtest
// keeps its limit for good.
class HeaderRules {
public:
    static constexpr std::uint32_t kRetargetInterval = 2016;
    static constexpr std::uint32_t kTargetTimespan = 14 * 24 * 60 * 60;
    static constexpr std::uint32_t kTargetSpacing = 10 * 60;

    // The verified header at a height below the one checked, never below the checkpoint.
    using HeaderAt = std::function<BlockHeader(std::uint32_t height)>;

    static HeaderRules Mainnet();
    static HeaderRules Testnet();
    static HeaderRules Regtest();

    const Checkpoint& GetCheckpoint() const { return m_checkpoint; }
    std::uint32_t PowLimitBits() const { return m_powLimitBits; }
    // The same rules from another checkpoint; for tests that start from a header of their own.
    HeaderRules WithCheckpoint(Checkpoint checkpoint) const;

    // The bits the header at `height` (above the checkpoint) with time `time` must carry.
    std::uint32_t RequiredBits(std::uint32_t height, std::uint32_t time, const HeaderAt& at) const;
    // The bits a period's first block carries, from the last block of the period before (its
    // bits and time) and the time of that period's first block: the timespan between them
    // clamped to [1/4, 4] two weeks, the target scaled by it and kept at most the pow limit.
    std::uint32_t RetargetBits(std::uint32_t lastBits, std::uint32_t lastTime, std::uint32_t firstTime) const;

private:
    HeaderRules(std::uint32_t powLimitBits, bool retargets, bool minimumDifficultyBlocks, Checkpoint checkpoint);

    std::uint32_t m_powLimitBits;
    bool m_retargets;
    bool m_minimumDifficultyBlocks;
    Checkpoint m_checkpoint;
};

} // namespace kalvren::bitcoin
