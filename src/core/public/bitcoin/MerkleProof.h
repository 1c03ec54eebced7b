#pragma once

#include "crypto/Hashes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kalvren::bitcoin {

// The Merkle root that a transaction's branch leads to, every hash in the bytes as hashed (the
// reverse of the hex that explorers and Electrum show). From the transaction's hash up, each
// level is the double SHA-256 of left || right: the branch's hash is the left one where that
// level's bit of `position` is 1, the right one where it is 0. Nothing for a branch longer
// than 32 hashes (no block holds 2^32 transactions) or a position with a bit set above the
// branch's levels: such a proof could name one leaf under several positions.
//
// A branch hash could itself be the hash of 64 bytes that parse as a transaction; a block's
// root does not tell an inner node from such a leaf. Electrum clients accept that, and so does
// this: a forged transaction of exactly 64 bytes would have to be mined for it to matter.
std::optional<crypto::Hash256> MerkleRootOf(
    const crypto::Hash256& txid, std::uint64_t position, const std::vector<crypto::Hash256>& branch);

} // namespace kalvren::bitcoin
