#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvren::electrum {

// A server's Merkle proof that a transaction is in a block: the block's height, the branch
// from the transaction's hash up (hex as Electrum shows hashes: reversed) and the
// transaction's position in the block.
struct TransactionMerkle {
    std::int64_t block_height = 0;
    std::vector<std::string> merkle;
    std::int64_t pos = 0;
};

} // namespace kalvren::electrum
