#include "bitcoin/MerkleProof.h"

namespace kalvren::bitcoin {

namespace {

constexpr std::size_t kLongestBranch = 32;

crypto::Hash256 HashPair(const crypto::Hash256& left, const crypto::Hash256& right)
{
    crypto::Bytes pair(left.begin(), left.end());
    pair.insert(pair.end(), right.begin(), right.end());
    return crypto::DoubleSha256(pair);
}

} // namespace

std::optional<crypto::Hash256> MerkleRootOf(
    const crypto::Hash256& txid, std::uint64_t position, const std::vector<crypto::Hash256>& branch)
{
    if (branch.size() > kLongestBranch || (position >> branch.size()) != 0)
        return std::nullopt;
    crypto::Hash256 node = txid;
    for (std::size_t level = 0; level < branch.size(); ++level)
        node = ((position >> level) & 1) != 0 ? HashPair(branch[level], node) : HashPair(node, branch[level]);
    return node;
}

} // namespace kalvren::bitcoin
