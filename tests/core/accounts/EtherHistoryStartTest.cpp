/*
 * Writes transaction rows of chosen kinds and blocks into the fixture's database, then asks
 * StoredHistoryStart which block to begin from. Element turns a short kind-and-block pair into the
 * explorer element that the database call takes. StoredHistoryStart is given kinds and no
 * database, so it has to read the same store the rows went into.
 */
#include "accounts/EtherHistoryPass.h"

#include "core/database/DatabaseFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Where the next Ether history pass starts, given the explorer rows already stored.
namespace ether_history_start_test {

using kalvren::StoredHistoryStart;
using kalvren::etherscan::EthHistoryElementVariant;
namespace etherscan = kalvren::etherscan;

struct StoredRow {
    const char* kind;
    std::uint64_t block;
};

// A kind that is neither of the two Ether kinds becomes an ERC-20 row; no kind is rejected here.
EthHistoryElementVariant Element(const StoredRow& row, int index)
{
    const std::string hash = "0x" + std::to_string(index);
    const std::string block = std::to_string(row.block);
    if (std::string(row.kind) == etherscan::kEthHistoryKind) {
        etherscan::eth_history::EthHistoryElement element;
        element.hash = hash;
        element.blockNumber = block;
        element.timeStamp = "1";
        return element;
    }
    if (std::string(row.kind) == etherscan::kEthInternalHistoryKind) {
        etherscan::eth_internal_history::EthInternalHistoryElement element;
        element.hash = hash;
        element.blockNumber = block;
        element.timeStamp = "1";
        return element;
    }
    etherscan::erc20_history::Erc20HistoryElement element;
    element.hash = hash;
    element.blockNumber = block;
    element.timeStamp = "1";
    return element;
}

class EtherHistoryStartTest : public kalvren::test::DatabaseFixture { };

TEST_F(EtherHistoryStartTest, Is30BlocksBelowTheHighestStoredEtherRow)
{
    struct Case {
        const char* name;
        std::vector<StoredRow> rows;
        uint128_t start;
    };
    // The expected start is the highest counted block less 30, held at zero: 1000 gives 970, an
    // internal row at 500 outranks an Ether row at 100 and gives 470, and 25 gives 0.
    const std::vector<Case> cases = {
        { "nothing stored", {}, 0 },
        { "highest 1000", { { "eth", 200 }, { "eth", 1000 } }, 970 },
        { "highest 30", { { "eth", 30 } }, 0 },
        // Below the overlap the whole chain is asked again, so recent rows are refreshed.
        { "highest 25", { { "eth", 25 } }, 0 },
        { "an internal row counts", { { "eth", 100 }, { "eth-internal", 500 } }, 470 },
        // A token account's progress is its own: it must not skip Ether blocks never asked for.
        { "token rows do not count", { { "eth", 1000 }, { "erc20", 5000 } }, 970 },
        { "token rows alone", { { "erc20", 5000 } }, 0 },
    };
    // Runs on across the cases, so the hashes built from it stay distinct.
    int index = 0;
    for (const auto& c : cases) {
        // Rows left from the case before could raise the maximum.
        Sql("DELETE FROM ethlike_transaction_verbose;");
        for (const auto& row : c.rows)
            ASSERT_TRUE(db_.AddUpdateEthLikeTransactionVerbose(Element(row, ++index))) << c.name;
        EXPECT_EQ(StoredHistoryStart({ etherscan::kEthHistoryKind, etherscan::kEthInternalHistoryKind }), c.start)
            << c.name;
    }
}

TEST_F(EtherHistoryStartTest, IsZeroWhenTheDatabaseCannotTell)
{
    // With the table gone the lookup fails, and the answer is the same 0 as for an empty table.
    Sql("DROP TABLE ethlike_transaction_verbose;");
    EXPECT_EQ(StoredHistoryStart({ etherscan::kEthHistoryKind }), 0);
}

} // namespace ether_history_start_test
