#include "currency/ChainTable.h"

#include <gtest/gtest.h>

#include <set>

namespace chain_table_test {

using namespace kalvren::core::chains;

// A Bitcoin-like account without header rules proves nothing, and two chains or networks sharing a
// file of headers would read each other's: each Bitcoin-like chain has its rules on both networks,
// in a file of its own, and no other chain has any.
TEST(ChainTableTest, EachBitcoinLikeChainVerifiesItsHeadersInAFileOfItsOwn)
{
    std::set<std::string> files;
    for (const ChainFacts& chain : Table()) {
        for (const bool testnet : { false, true }) {
            SCOPED_TRACE(chain.code + (testnet ? " on the test network" : " on the main network"));
            const auto& headers = chain.Forms(testnet).headers;
            ASSERT_EQ(headers.has_value(), chain.account == AccountKind::Bitcoin);
            if (!headers)
                continue;
            EXPECT_TRUE(files.insert(headers->file).second) << headers->file;
            // The checkpoint's hash is a block's of the network: it meets the network's limit.
            const auto& checkpoint = headers->rules.GetCheckpoint();
            EXPECT_TRUE(kalvren::bitcoin::HashMeetsTarget(checkpoint.hash, headers->rules.PowLimitBits()));
        }
    }
}

} // namespace chain_table_test
