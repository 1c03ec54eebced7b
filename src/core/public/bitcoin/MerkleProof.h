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
// A branch cut short leads from an inner node, the hash of 64 bytes, to the same root; a block's
// root does not tell such a node from a leaf. What is read of a proven transaction is read from
// bytes that TransactionNamed (Transaction.h) accepts, which refuses 64 of them.
std::optional<crypto::Hash256> MerkleRootOf(
    const crypto::Hash256& txid, std::uint64_t position, const std::vector<crypto::Hash256>& branch);

} // namespace kalvren::bitcoin
