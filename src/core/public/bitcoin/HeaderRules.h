#pragma once

#include "bitcoin/BlockHeader.h"
#include "crypto/Hashes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kalvren::bitcoin {

// A header built into the program that a chain of headers is anchored to. It may sit at any
// height: the chain keeps the headers from the first block of its retarget period on (the next
// retarget needs that block's time), and those up to the checkpoint count as verified because
// they link to its hash; nothing below the period is fetched or checked.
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

    // A network's rules: its proof-of-work limit, a retarget every `retargetInterval` blocks (0:
    // never), whether it allows minimum-difficulty blocks, and the checkpoint its chains start
    // from. The chain table holds each network's.
    HeaderRules(std::uint32_t powLimitBits, std::uint32_t retargetInterval, bool minimumDifficultyBlocks,
        Checkpoint checkpoint);

    // A regtest node's rules, from the genesis block every such node shares.
    static HeaderRules Regtest();
    // The main network's rules with another proof-of-work limit and a retarget every
    // `retargetInterval` blocks (the target timespan scaled to it); for tests that mine their own
    // chains.
    static HeaderRules Retargeting(std::uint32_t powLimitBits, std::uint32_t retargetInterval, Checkpoint checkpoint);

    const Checkpoint& GetCheckpoint() const { return m_checkpoint; }
    std::uint32_t PowLimitBits() const { return m_powLimitBits; }
    // The first height a chain from the checkpoint keeps: the first of the checkpoint's retarget
    // period, or the checkpoint's own height where the rules never retarget.
    std::uint32_t FirstKeptHeight() const;
    // The same rules from another checkpoint; for tests that start from a header of their own.
    HeaderRules WithCheckpoint(Checkpoint checkpoint) const;

    // The bits the header at `height` (above the checkpoint) with time `time` must carry; `at`
    // is asked for no height below FirstKeptHeight.
    std::uint32_t RequiredBits(std::uint32_t height, std::uint32_t time, const HeaderAt& at) const;
    // Why `header`, hashing to `hash`, cannot stand at `height` (above the checkpoint) after the
    // header hashing to `parent`: it does not link to it, carries other bits than RequiredBits, or
    // misses its target; nullptr when it can.
    const char* FaultOf(std::uint32_t height, const BlockHeader& header, const crypto::Hash256& hash,
        const crypto::Hash256& parent, const HeaderAt& at) const;
    // Why `run`, the headers from FirstKeptHeight up to the checkpoint's height, is not the
    // checkpoint's: a header does not link to the one before, the last does not hash to the
    // checkpoint's hash, or there are more or fewer; nullptr when it is. Their bits are not
    // checked: the checkpoint's hash vouches for every header it links back to.
    const char* FaultOfRunToCheckpoint(const std::vector<BlockHeader>& run) const;
    // The bits a period's first block carries, from the last block of the period before (its
    // bits and time) and the time of that period's first block: the timespan between them
    // clamped to [1/4, 4] two weeks, the target scaled by it and kept at most the pow limit. Exact
    // for any limit: no step of the scaling passes 2^256.
    std::uint32_t RetargetBits(std::uint32_t lastBits, std::uint32_t lastTime, std::uint32_t firstTime) const;

private:
    std::uint32_t m_powLimitBits;
    // 0 for rules that never retarget.
    std::uint32_t m_retargetInterval;
    bool m_minimumDifficultyBlocks;
    Checkpoint m_checkpoint;
};

} // namespace kalvren::bitcoin
