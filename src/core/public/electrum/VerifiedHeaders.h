#pragma once

#include "crypto/Hashes.h"

#include <cstdint>
#include <optional>

namespace kalvren::electrum {

// Block headers whose chain this program checked itself, from which a server's proof that a
// transaction is in a block is judged. Every member may be called from any thread.
class VerifiedHeaders {
public:
    virtual ~VerifiedHeaders() = default;
    // The height of the verified chain's tip; none while no header is verified.
    virtual std::optional<std::uint32_t> TipHeight() const = 0;
    // The Merkle root, in the bytes as hashed, of the verified header at `height`; none above the
    // tip or for a height whose header is not kept.
    virtual std::optional<crypto::Hash256> MerkleRootAt(std::uint32_t height) const = 0;
    // The height of the verified header whose hash (in the bytes as hashed) is `blockHash`; none
    // when the verified chain holds no such header.
    virtual std::optional<std::uint32_t> HeightOf(const crypto::Hash256& blockHash) const = 0;
    // Brings the verified chain up to `height` where it can before returning, when it does not
    // reach it yet; a failure leaves it as it is. May block on the network.
    virtual void CatchUp(std::uint32_t height) = 0;
    // CatchUp for a height a server's answer named, which the chain must hold (a block's, or the
    // tip its count implies), not a guess at one: a chain that keeps syncing may first wait for
    // the sync under way, and sync again only when that one did not bring it there.
    virtual void Reach(std::uint32_t height) { CatchUp(height); }
};

} // namespace kalvren::electrum
