#pragma once

#include <QString>

namespace kalvren::web3 {

// The state a node request reads: the latest block's, or the pending one the node builds on it
// from the transactions it holds.
enum class BlockTag { Latest, Pending };

// The tag as the node's methods take it: "latest" or "pending".
inline QString BlockTagText(BlockTag tag)
{
    return tag == BlockTag::Latest ? QStringLiteral("latest") : QStringLiteral("pending");
}

} // namespace kalvren::web3
