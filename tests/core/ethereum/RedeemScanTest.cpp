/*
 * Tests the backward search for the transaction that reveals a secret, against a chain held in
 * memory. FakeChain supplies the queries as callbacks and records each block window it is asked
 * for, while Target supplies the contract, the hash to look for and an optional time bound. Most
 * checks compare the windows as well as the result, because a scan that fetches too much can still
 * find the right transaction.
 */
#include "ethereum/RedeemScan.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace redeem_scan_test {

using kalvren::ethereum::FindRedeemTransaction;
using kalvren::ethereum::RedeemScanQueries;
using kalvren::ethereum::RedeemScanTarget;
using kalvren::etherscan::eth_history::EthHistoryElement;

const std::string kSender = "0x00000000000000000000000000000000000000a1";
const std::string kContract = "0x00000000000000000000000000000000000000c0";
const std::string kSecret = "5ec2e7";
// Has to stay "hash-of-" followed by kSecret, which is what the hash function in Target produces.
const std::string kSecretHash = "hash-of-5ec2e7";

// The contract's transactions by block, each block one second after the one before it (block b
// at time 1000 + b), answered window by window as the explorer would.
class FakeChain {
public:
    explicit FakeChain(unsigned head)
        : m_head(head)
    {
    }

    // Without a given hash, the number of transactions so far is used: the first gets "0x0", the
    // next "0x1". Transactions of one block keep the order in which they were added.
    void Add(unsigned block, const std::string& input, const std::string& to = kContract,
        const std::string& from = kSender, const std::string& hash = "")
    {
        EthHistoryElement element;
        element.blockNumber = std::to_string(block);
        element.timeStamp = std::to_string(TimeOf(block));
        element.from = from;
        element.to = to;
        element.input = input;
        element.hash = hash.empty() ? "0x" + std::to_string(m_blocks.size()) : hash;
        m_blocks.emplace(block, element);
    }

    // Call it after Add, which writes the regular time. A hash that is not in the chain changes
    // nothing.
    void SetTimeStampText(const std::string& hash, const std::string& text)
    {
        for (auto& [block, element] : m_blocks)
            if (element.hash == hash)
                element.timeStamp = text;
    }

    static std::uint64_t TimeOf(unsigned block) { return 1000 + block; }

    // The callbacks keep a pointer to this chain, so it must outlive them and stay where it is.
    // Windows add up over all scans of one chain; a test that compares them needs a fresh chain.
    RedeemScanQueries Queries()
    {
        RedeemScanQueries queries;
        queries.currentBlock = [this] { return uint128_t(m_head); };
        queries.transactions = [this](uint128_t start, uint128_t end) {
            windows.emplace_back(static_cast<unsigned>(start), static_cast<unsigned>(end));
            std::vector<EthHistoryElement> list;
            // Both ends are included, so block 70 is returned for 70 to 100 and again for 40 to
            // 70. The list runs from the oldest block to the newest.
            for (auto it = m_blocks.lower_bound(static_cast<unsigned>(start));
                 it != m_blocks.end() && it->first <= static_cast<unsigned>(end); ++it)
                list.push_back(it->second);
            return list;
        };
        queries.blockTime = [](uint128_t block) { return uint128_t(TimeOf(static_cast<unsigned>(block))); };
        return queries;
    }

    std::vector<std::pair<unsigned, unsigned>> windows;

private:
    unsigned m_head;
    std::multimap<unsigned, EthHistoryElement> m_blocks;
};

RedeemScanTarget Target(std::optional<long long> minTimeStamp = std::nullopt)
{
    RedeemScanTarget target;
    target.contractAddress = kContract;
    target.secretHash = kSecretHash;
    // Plain concatenation makes a wrong input visible: "0x5ec2e7" passed with its prefix would
    // give "hash-of-0x5ec2e7" and match nothing, so the scan has to remove the prefix first.
    target.hashFunction = [](const std::string& input) { return "hash-of-" + input; };
    target.minTimeStamp = minTimeStamp;
    return target;
}

using Windows = std::vector<std::pair<unsigned, unsigned>>;

TEST(RedeemScanTest, WalksBackInWindowsThatShareTheirBoundaryBlock)
{
    struct Case {
        unsigned head;
        Windows windows;
    };
    // A window starts 30 blocks below its end, and its start is the next window's end: 100 gives
    // 70, 40 and 10, and the last start stops at 0 instead of going below it. A head of 30 reaches
    // 0 exactly, so no further window follows, while 31 leaves one from 0 to 1.
    const std::vector<Case> cases = {
        { 100, { { 70, 100 }, { 40, 70 }, { 10, 40 }, { 0, 10 } } },
        { 31, { { 1, 31 }, { 0, 1 } } },
        { 30, { { 0, 30 } } },
        { 25, { { 0, 25 } } },
        { 0, { { 0, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        FakeChain chain(c.head);
        EXPECT_FALSE(FindRedeemTransaction(Target(), chain.Queries()));
        EXPECT_EQ(chain.windows, c.windows);
    }
}

// The contract accepts a redeem from any caller: whoever sent it, the newest call with the
// secret is the one found.
TEST(RedeemScanTest, FindsTheNewestRedeemCallToTheContractFromAnySender)
{
    // Blocks 53 and 54 both hold the secret and fall in the same window, so the scan must take the
    // later match, not the first one in the list. Block 53 also has an upper-case prefix and
    // address, and block 54 has no prefix at all.
    FakeChain chain(100);
    chain.Add(12, "0x" + kSecret, kContract, kSender, "0xold");
    chain.Add(50, "0x" + kSecret, "0x00000000000000000000000000000000000000c1");  // another contract
    chain.Add(52, "0xdead", kContract);                                            // another secret
    chain.Add(53, "0X" + kSecret, "0x00000000000000000000000000000000000000C0",
        "0x00000000000000000000000000000000000000A1", "0xfirst");
    chain.Add(54, kSecret, kContract, "0x00000000000000000000000000000000000000a2", "0xnewest"); // another sender
    chain.Add(90, "");

    const auto found = FindRedeemTransaction(Target(), chain.Queries());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->hash, "0xnewest");
    // The scan ends with the window that holds a match: 10 to 40 is not fetched, so the older
    // redeem in block 12 is never seen.
    EXPECT_EQ(chain.windows, (Windows { { 70, 100 }, { 40, 70 } }));

    // Upper-case hex in the address and the hash still match.
    RedeemScanTarget shouting = Target();
    shouting.contractAddress = "0x00000000000000000000000000000000000000C0";
    shouting.secretHash = "HASH-OF-5EC2E7";
    FakeChain mixed(20);
    mixed.Add(5, "0x" + kSecret, "0x00000000000000000000000000000000000000C0", kSender, "0xmixed");
    ASSERT_TRUE(FindRedeemTransaction(shouting, mixed.Queries()));
    EXPECT_EQ(FindRedeemTransaction(shouting, mixed.Queries())->hash, "0xmixed");
}

// With a bound of 1061, block 70 at time 1070 is recent enough for the second window to be
// fetched, but block 60 at 1060 is too old and ends the scan. With 1071, block 70 itself is too
// old, so that window is not asked for. A bound of 1012 still finds the redeem at 1012, so a time
// equal to the bound counts as inside.
TEST(RedeemScanTest, StopsAtTheTimeBound)
{
    struct Case {
        const char* name;
        long long minTimeStamp;
        bool found;
        Windows windows;
    };
    // The redeem sits in block 12 (time 1012); an unrelated transaction in block 60 (time 1060).
    const std::vector<Case> cases = {
        { "a transaction older than the bound ends the scan", 1061, false, { { 70, 100 }, { 40, 70 } } },
        { "a window wholly older than the bound is not fetched", 1071, false, { { 70, 100 } } },
        { "the bound at the redeem's own time", 1012, true, { { 70, 100 }, { 40, 70 }, { 10, 40 } } },
        { "no bound when it is not positive", 0, true, { { 70, 100 }, { 40, 70 }, { 10, 40 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChain chain(100);
        chain.Add(12, kSecret);
        chain.Add(60, "0xabcd");
        EXPECT_EQ(FindRedeemTransaction(Target(c.minTimeStamp), chain.Queries()).has_value(), c.found);
        EXPECT_EQ(chain.windows, c.windows);
    }
}

TEST(RedeemScanTest, ATransactionWithAnUnreadableTimeStampIsSkipped)
{
    // None of these is a plain decimal number that fits 64 bits: they are empty, end in a letter,
    // carry a sign, are too large or are written in hex.
    for (const std::string& text : { std::string(""), std::string("12x"), std::string("-5"),
             std::string("99999999999999999999"), std::string("0x10") }) {
        SCOPED_TRACE(text);
        FakeChain chain(40);
        chain.Add(12, kSecret, kContract, kSender, "0xredeem");
        chain.Add(30, kSecret, kContract, kSender, "0xbroken");
        chain.SetTimeStampText("0xbroken", text);
        // Both transactions carry the secret and share the window 10 to 40, and the broken one is
        // newer, so finding "0xredeem" proves the skip. The bound of 1000 is earlier than either
        // block and excludes neither.
        const auto found = FindRedeemTransaction(Target(1000), chain.Queries());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->hash, "0xredeem");
    }
}

TEST(RedeemScanTest, QueryErrorsEndTheScan)
{
    FakeChain chain(100);
    RedeemScanQueries queries = chain.Queries();
    // Only this query is replaced; the head still answers 100, so the scan gets as far as its
    // first window. The exception must reach the caller unchanged rather than read as "not found".
    queries.transactions = [](uint128_t, uint128_t) -> std::vector<EthHistoryElement> {
        throw std::runtime_error("explorer down");
    };
    EXPECT_THROW(FindRedeemTransaction(Target(), queries), std::runtime_error);

    // Every examined transaction is hashed, so a missing hash function cannot go unnoticed.
    chain.Add(80, kSecret);
    RedeemScanTarget noHash = Target();
    // Assigning nullptr empties the std::function, and calling an empty one throws
    // bad_function_call. The transaction in block 80 is needed for this, since an empty chain
    // gives the scan nothing to hash.
    noHash.hashFunction = nullptr;
    EXPECT_THROW(FindRedeemTransaction(noHash, chain.Queries()), std::bad_function_call);
}

} // namespace redeem_scan_test
