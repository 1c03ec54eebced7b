/*
 * Stores the wallet's transaction history, last balances, and the transactions and explorer
 * elements they are worked out from, then checks what later passes conclude from the rows. History
 * rows are keyed by hash, currency and index, while the other tables have one row per hash or
 * currency, so a repeated write replaces. The calls differ in how they treat a list with a bad
 * element: the history list stops there, one explorer call skips it and another stores nothing.
 * Several tests fill the output beforehand to show whether a call clears it or adds to it.
 */
#include "DatabaseFixture.h"

#include "database/AddressListText.h"
#include "electrum/TransactionVerbose.h"
#include "ethereum/TokenTables.h"

#include <map>
#include <set>
#include <string>

namespace transaction_tables_test {

using kalvren::core::AddressHistory;
using kalvren::core::AddressHistoryEntry;
using kalvren::core::database::KalvrenDatabase;
using kalvren::electrum::transaction_verbose::TransactionVerbose;
using kalvren::etherscan::EthHistoryElementVariant;
using kalvren::etherscan::erc20_history::Erc20HistoryElement;
using kalvren::etherscan::eth_history::EthHistoryElement;
using kalvren::etherscan::eth_internal_history::EthInternalHistoryElement;
using Addresses = std::vector<std::string>;

class TransactionTablesTest : public kalvren::test::DatabaseFixture {};

// A sent, unmined entry with a known fee, which the tests then vary. The parameters name the
// currency before the amount, but the entry holds the amount first, so the two change places in
// the list below.
AddressHistoryEntry Entry(const std::string& hash, const std::string& currency, const std::string& amount)
{
    return { hash, amount, currency, true, Addresses { "own" }, Addresses { "peer" }, 1700000000, false, "0.00001" };
}

// The three explorer kinds share these fields, all of them text as the explorer gives it. Callers
// can therefore pass values that are no numbers.
template <typename Element>
Element ExplorerElement(const std::string& hash, const std::string& block, const std::string& time = "1700000000")
{
    Element element;
    element.hash = hash;
    element.blockNumber = block;
    element.timeStamp = time;
    return element;
}

TEST(AddressListTextTest, ListsJoinAndSplitAtHashSigns)
{
    // The text read back is listed separately because joining can lose something. An empty list
    // becomes an empty text and returns as one empty address, and an empty first address leaves no
    // sign at all. An empty one in the middle survives as two signs in a row.
    const struct {
        Addresses list;
        std::string text;
        Addresses readBack;
    } cases[] = {
        { { "x", "y" }, "x#y", { "x", "y" } },
        { {}, "", { "" } },
        { { "", "y" }, "y", { "y" } },
        { { "x", "", "y" }, "x##y", { "x", "", "y" } },
        { { "Contract creation: ", "0xab" }, "Contract creation: #0xab", { "Contract creation: ", "0xab" } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kalvren::core::database::JoinAddressList(c.list), c.text);
        EXPECT_EQ(kalvren::core::database::SplitAddressList(c.text), c.readBack) << c.text;
    }
}

TEST_F(TransactionTablesTest, HistoryEntryIsStoredReadBackAndUpdated)
{
    AddressHistoryEntry entry = Entry("tx-1", "BTC", "0.5");
    entry.to.reset();
    ASSERT_TRUE(db_.AddUpdateTransactionHistory(entry));
    std::optional<AddressHistoryEntry> stored;
    ASSERT_TRUE(db_.GetTransactionHistory("tx-1", stored));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, entry) << "no receiver list reads back as none";
    // The missing list is stored as NULL and not as an empty text, which would read back as a list
    // with one empty address.
    EXPECT_TRUE(Sql("SELECT `to` FROM transactions_history;")[0][0].isNull());

    // Hash and currency stay the same, so the changed entry lands in the same row, as when a
    // waiting transaction is mined.
    entry.mined = true;
    entry.timestamp = 1700000600;
    entry.to = Addresses { "a", "b" };
    ASSERT_TRUE(db_.AddUpdateTransactionHistory(entry));
    ASSERT_TRUE(db_.GetTransactionHistory("tx-1", stored));
    EXPECT_EQ(*stored, entry);
    EXPECT_EQ(Count("transactions_history"), 1);

    std::optional<AddressHistoryEntry> missing;
    ASSERT_TRUE(db_.GetTransactionHistory("tx-2", missing));
    EXPECT_FALSE(missing);

    AddressHistoryEntry noSenders = Entry("tx-3", "BTC", "1");
    // A receiver list may be missing, but a sender list may not: the entry is refused.
    noSenders.from.reset();
    EXPECT_FALSE(db_.AddUpdateTransactionHistory(noSenders));
}

// A token transfer gives an Ether fee entry and a token entry; a Bitcoin send to two others
// gives two entries. All belong to one transaction hash and all must stay.
TEST_F(TransactionTablesTest, EveryEntryOfOneTransactionIsKept)
{
    // The first two entries differ in currency. The last two share hash and currency, and just the
    // index in the key keeps them apart.
    AddressHistory history = {
        Entry("0xfee", "ETH", "0.002"),
        Entry("0xfee", "USDT", "20"),
        Entry("btc-send", "BTC", "0.1"),
        Entry("btc-send", "BTC", "0.2"),
    };
    // The second entry of each transaction has a fee of zero while the first keeps 0.00001, so the
    // comparison also shows that a fee stays with its own row.
    history[1].fee = "0";
    history[3].fee = "0";
    ASSERT_TRUE(db_.AddUpdateTransactionHistory(history));
    // The repeated list has to give its entries the same indexes as before. If counting went on
    // from the stored rows, the BTC entries would be added again and more than four rows would
    // remain.
    ASSERT_TRUE(db_.AddUpdateTransactionHistory(history)) << "the next history pass writes the same entries again";

    std::optional<AddressHistory> stored;
    ASSERT_TRUE(db_.GetAllTransactionHistory(stored));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, history);

    std::optional<AddressHistoryEntry> first;
    ASSERT_TRUE(db_.GetTransactionHistory("btc-send", first));
    ASSERT_TRUE(first);
    // Asked for by hash alone, the two BTC rows would both fit; the one written first is returned.
    EXPECT_EQ(first->amount, "0.1");
}

TEST_F(TransactionTablesTest, HistoryListStopsAtTheFirstRefusedEntry)
{
    AddressHistoryEntry refused = Entry("b", "BTC", "2");
    refused.from.reset();
    // The entry before the refused one stays stored, and the one after it is not tried. The list
    // is not written as a unit, so a caller that gets false may find part of it in the table.
    EXPECT_FALSE(db_.AddUpdateTransactionHistory(AddressHistory { Entry("a", "BTC", "1"), refused, Entry("c", "BTC", "3") }));
    EXPECT_EQ(Sql("SELECT tx_hash FROM transactions_history;"), (std::vector<QVariantList> { { "a" } }));

    std::optional<AddressHistory> none;
    // An empty list has nothing to refuse and counts as success.
    ASSERT_TRUE(db_.AddUpdateTransactionHistory(AddressHistory {}));
}

// The history pass skips these without asking the node again.
TEST_F(TransactionTablesTest, OnlyTransactionsStoredAsMinedWithATimeAreSettled)
{
    // An entry is settled when it is mined, has a time other than zero and, if it was sent, a
    // known fee. The first and last cases meet this; a received entry needs no fee, since the
    // sender paid it.
    const struct {
        const char* hash;
        bool mined;
        std::int64_t timestamp;
        bool sent;
        std::optional<std::string> fee;
    } cases[] = {
        { "mined-with-time", true, 1700000000, true, "0.00001" },
        { "mined-without-time", true, 0, true, "0.00001" },
        { "pending", false, 1700000000, true, "0.00001" },
        // Stored before fees were kept: read again, to gain its fee.
        { "sent-without-its-fee", true, 1700000000, true, std::nullopt },
        { "received-without-a-fee", true, 1700000000, false, std::nullopt },
    };
    AddressHistory history;
    for (const auto& c : cases) {
        AddressHistoryEntry entry = Entry(c.hash, "BTC", "1");
        entry.mined = c.mined;
        entry.timestamp = c.timestamp;
        entry.direction = c.sent;
        entry.fee = c.fee;
        history.push_back(entry);
    }
    // It is stored under the next index, and the hash must still come out settled, once.
    history.push_back(history.front()); // a second entry of the same transaction
    // A transaction with one sent entry without its fee is read again whole.
    AddressHistoryEntry unfinished = history.front();
    unfinished.tx_hash = "second-entry-without-its-fee";
    history.push_back(unfinished);
    unfinished.fee.reset();
    history.push_back(unfinished);
    ASSERT_TRUE(db_.AddUpdateTransactionHistory(history));

    // The set holds an old value beforehand to show that the call replaces its content and does
    // not add to it.
    std::set<std::string> settled { "left over from an earlier call" };
    ASSERT_TRUE(db_.GetSettledTransactionHashes(settled));
    EXPECT_EQ(settled, (std::set<std::string> { "mined-with-time", "received-without-a-fee" }));
}

// One balance per currency, the latest kept, whatever its size: a 256-bit token balance too.
TEST_F(TransactionTablesTest, TheLastBalanceOfEachCurrencyIsKeptWhole)
{
    // The largest number of 256 bits, with 78 digits. No built-in integer or floating-point type
    // could return it exactly, so balances are stored and returned as text.
    const std::string huge = "115792089237316195423570985008687907853269984665640564039457584007913129639935";
    std::map<std::string, std::string> kept { { "stale", "1" } };
    ASSERT_TRUE(db_.GetLastBalances(kept));
    EXPECT_TRUE(kept.empty()) << "a new database keeps none, and the output is emptied";
    ASSERT_TRUE(db_.StoreLastBalance("BTC", "50000000"));
    ASSERT_TRUE(db_.StoreLastBalance("ETH", "0"));
    ASSERT_TRUE(db_.StoreLastBalance("USDT", huge));
    // The second BTC balance takes the place of the first, as the currency is the key.
    ASSERT_TRUE(db_.StoreLastBalance("BTC", "49990000"));
    ASSERT_TRUE(db_.GetLastBalances(kept));
    EXPECT_EQ(kept, (std::map<std::string, std::string> { { "BTC", "49990000" }, { "ETH", "0" }, { "USDT", huge } }));
}

TEST_F(TransactionTablesTest, VerboseBitcoinTransactionRoundTrips)
{
    TransactionVerbose transaction;
    transaction.txid = "aa11";
    transaction.hex = "0200";
    transaction.vout.resize(1);
    transaction.vout[0].value = 0.015;
    transaction.vout[0].scriptPubKey.addresses = { "tb1qexample" };
    ASSERT_TRUE(db_.AddUpdateBtcLikeTransactionVerbose(transaction));
    // A transaction that is in no block yet has no time, and the column, which cannot be NULL,
    // gets 0.
    EXPECT_EQ(Sql("SELECT block_height, timestamp FROM btclike_transaction_verbose;"),
        (std::vector<QVariantList> { { 0, 0 } }));

    transaction.time = 1700000123;
    transaction.confirmations = 3;
    ASSERT_TRUE(db_.AddUpdateBtcLikeTransactionVerbose(transaction));
    // The time now reaches its column, but the height stays 0 even with three confirmations. The
    // confirmations themselves are kept in the JSON, as the comparison of the whole transaction
    // shows.
    EXPECT_EQ(Sql("SELECT block_height, timestamp FROM btclike_transaction_verbose;"),
        (std::vector<QVariantList> { { 0, 1700000123 } }));

    std::optional<TransactionVerbose> stored;
    ASSERT_TRUE(db_.GetBtcLikeTransactionVerbose("aa11", stored));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, transaction);

    // Valid JSON with a number where the list of inputs belongs: the row is found but cannot be
    // read, so the call returns false and gives nothing.
    Sql("INSERT INTO btclike_transaction_verbose VALUES ('broken', '{\"vin\": 5}', 0, 0);");
    std::optional<TransactionVerbose> broken;
    EXPECT_FALSE(db_.GetBtcLikeTransactionVerbose("broken", broken));
    EXPECT_FALSE(broken);
}

// A Bitcoin transaction as the history pass stores it: what it spends and what it pays.
TransactionVerbose Spend(const std::string& txid, const std::vector<std::pair<std::string, int>>& inputs,
    const std::vector<double>& outputs)
{
    TransactionVerbose transaction;
    transaction.txid = txid;
    transaction.hash = txid;
    // An input names the transaction it spends and the number of the output there. Two
    // transactions with the same pair compete for the same money.
    for (const auto& [previous, index] : inputs) {
        transaction.vin.emplace_back();
        transaction.vin.back().txid = previous;
        transaction.vin.back().vout = index;
    }
    // An output's number equals its place in the list, and this is the number a spending input
    // refers to.
    for (std::size_t index = 0; index < outputs.size(); ++index) {
        transaction.vout.emplace_back();
        transaction.vout.back().n = static_cast<std::int64_t>(index);
        transaction.vout.back().value = outputs[index];
    }
    return transaction;
}

// Fault: a claim replaced by one paying more kept its row as money on the way, and the rows
// added up to more than the chain held.
TEST_F(TransactionTablesTest, ATransactionNoBlockCanTakeIsFoundAndItsRowsDeleted)
{
    // Each claim spends output 0 of its funding (1 coin), or output 1 when it names it.
    struct Claim {
        const char* name;
        // What the output pays. The fee is not stored but follows from the funding: 1 coin in and
        // 0.99 out leave 0.01.
        double paid;
        bool mined;
        int output = 0;
        // Stored as a transaction only, without rows (as the spent transaction of another).
        bool rows = true;
    };
    // Of two waiting spends of one output, the higher fee wins: 0.99 leaves 0.01 and 0.98 leaves
    // 0.02, so the first is superseded. With three versions the fees are 0.01, 0.015 and 0.03, and
    // only the last stands. A mined version wins whatever it pays. The rival without rows would
    // leave a fee of 0.5, yet it displaces nothing.
    const struct {
        const char* name;
        std::vector<Claim> claims;
        // Without the funding transaction the value of the spent output is unknown, and so is the
        // fee. Then just a mined rival can decide.
        bool fundingStored;
        std::set<std::string> superseded;
    } cases[] = {
        { "a replacement paying more waits", { { "first", 0.99, false }, { "raised", 0.98, false } }, true, { "first" } },
        { "a replacement paying more is mined", { { "first", 0.99, false }, { "raised", 0.98, true } }, true, { "first" } },
        { "the first version is mined before its replacement", { { "first", 0.99, true }, { "raised", 0.98, false } },
            true, { "raised" } },
        { "three versions wait, the last paying most",
            { { "first", 0.99, false }, { "second", 0.985, false }, { "third", 0.97, false } }, true,
            { "first", "second" } },
        { "a spend of another output of the same funding stands",
            { { "claim", 0.99, false }, { "other", 0.4, false, 1 } }, true, {} },
        { "unknown fees decide nothing", { { "first", 0.99, false }, { "raised", 0.98, false } }, false, {} },
        { "unknown fees, a rival mined", { { "first", 0.99, false }, { "raised", 0.98, true } }, false, { "first" } },
        { "a rival without rows is none of the wallet's", { { "first", 0.99, false }, { "stranger", 0.5, false, 0, false } },
            true, {} },
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hashes of their own for each case, in one database.
        const std::string prefix = std::to_string(++round) + "-";
        // Claims of one case spend this transaction and no other case's, so rows left from earlier
        // rounds cannot compete with them.
        const std::string funding = prefix + "funding";
        if (c.fundingStored) {
            // Output 0 holds 1 coin and output 1 holds 0.5, so the claim on the second output that
            // pays 0.4 does not touch the first.
            ASSERT_TRUE(db_.AddUpdateBtcLikeTransactionVerbose(Spend(funding, { { "coinbase", 0 } }, { 1.0, 0.5 })));
        }
        AddressHistory rows;
        for (const Claim& claim : c.claims) {
            ASSERT_TRUE(db_.AddUpdateBtcLikeTransactionVerbose(
                Spend(prefix + claim.name, { { funding, claim.output } }, { claim.paid })));
            AddressHistoryEntry entry = Entry(prefix + claim.name, "BTC", std::to_string(claim.paid));
            // Received entries, as a claim brings money in. A mined one gets a time and a waiting
            // one 0.
            entry.direction = false;
            entry.mined = claim.mined;
            entry.timestamp = claim.mined ? 1700000000 : 0;
            // Such a claim is in the table of transactions but not in the history, so the search
            // meets it among the spends and must see that it has no row.
            if (claim.rows)
                rows.push_back(entry);
        }
        ASSERT_TRUE(db_.AddUpdateTransactionHistory(rows));

        std::set<std::string> superseded { "left over from an earlier call" };
        ASSERT_TRUE(db_.GetSupersededTransactionHashes(superseded));
        std::set<std::string> expected;
        for (const std::string& name : c.superseded)
            expected.insert(prefix + name);
        EXPECT_EQ(superseded, expected);

        // The set that was found is passed on unchanged: one call names the hashes and the other
        // deletes their history rows.
        ASSERT_TRUE(db_.DeleteTransactionHistory(superseded));
        std::optional<AddressHistory> stored;
        ASSERT_TRUE(db_.GetAllTransactionHistory(stored));
        for (const AddressHistoryEntry& entry : *stored)
            EXPECT_EQ(expected.count(entry.tx_hash), 0u) << entry.tx_hash;
        // The transactions themselves are still stored and still compete for the output. The
        // search comes back empty because it reports hashes that have history rows.
        EXPECT_TRUE(db_.GetSupersededTransactionHashes(superseded));
        EXPECT_TRUE(superseded.empty()) << "found once: its rows are gone";
    }
}

TEST_F(TransactionTablesTest, ExplorerElementsShareOneRowPerHashAndGiveTheHighestBlock)
{
    std::optional<std::string> highest;
    ASSERT_TRUE(db_.GetMaxBlockHeightEthLikeTransactionVerbose(highest));
    // The text 0 and not an empty optional, so a caller gets a block number to start from even
    // before anything is stored.
    EXPECT_EQ(highest, "0") << "empty table";

    ASSERT_TRUE(db_.AddUpdateEthLikeTransactionVerbose(std::vector { ExplorerElement<EthHistoryElement>("0x1", "100") }));
    // The largest signed 64-bit number has to pass through the column and the maximum without
    // turning negative or losing digits.
    ASSERT_TRUE(db_.AddUpdateEthLikeTransactionVerbose(
        std::vector { ExplorerElement<EthInternalHistoryElement>("0x2", "9223372036854775807") }));
    // It has the hash of the first element but another kind, so the row's type, block and time all
    // change with it: erc20, 101 and 1700000999.
    Erc20HistoryElement token = ExplorerElement<Erc20HistoryElement>("0x1", "101", "1700000999");
    token.tokenSymbol = "USDT";
    ASSERT_TRUE(db_.AddUpdateEthLikeTransactionVerbose(std::vector { token }));

    EXPECT_EQ(Sql("SELECT tx_hash, type, block_height, timestamp FROM ethlike_transaction_verbose ORDER BY tx_hash;"),
        (std::vector<QVariantList> { { "0x1", "erc20", 101, 1700000999 },
            { "0x2", "eth-internal", QVariant(qlonglong(9223372036854775807ll)), 1700000000 } }));
    ASSERT_TRUE(db_.GetMaxBlockHeightEthLikeTransactionVerbose(highest));
    EXPECT_EQ(highest, "9223372036854775807");

    std::optional<EthHistoryElementVariant> stored;
    ASSERT_TRUE(db_.GetEthLikeTransactionVerbose("0x1", stored));
    ASSERT_TRUE(stored);
    // The type column tells which kind to read the JSON as, so the variant holds the token element
    // written last.
    EXPECT_EQ(*stored, EthHistoryElementVariant(token));
}

// Explorer answers are outside data: a number that is no number is refused, not thrown.
TEST_F(TransactionTablesTest, ElementsWithoutDecimalNumbersAreRefusedAndTheRestStored)
{
    // Digits alone are accepted: no sign, no space before them, no letters after them. The last
    // two numbers are too large, the first of them by just one for a signed 64-bit column.
    for (const char* block : { "", "abc", "-1", "12abc", " 12", "9223372036854775808", "18446744073709551616" }) {
        SCOPED_TRACE(block);
        EXPECT_FALSE(KalvrenDatabase::GetEthHistoryElementVariantInfo(ExplorerElement<EthHistoryElement>("0x9", block)));
        EXPECT_FALSE(db_.AddUpdateEthLikeTransactionVerbose(EthHistoryElementVariant(ExplorerElement<EthHistoryElement>("0x9", block))));
    }
    // Unlike the history list, this call goes on after the bad time of 0xb and stores 0xc. The
    // false it returns means that something was left out, not that nothing was written.
    EXPECT_FALSE(db_.AddUpdateEthLikeTransactionVerbose(std::vector { ExplorerElement<EthHistoryElement>("0xa", "1"),
        ExplorerElement<EthHistoryElement>("0xb", "1", "yesterday"), ExplorerElement<EthHistoryElement>("0xc", "3") }));
    EXPECT_EQ(Sql("SELECT tx_hash FROM ethlike_transaction_verbose ORDER BY tx_hash;"),
        (std::vector<QVariantList> { { "0xa" }, { "0xc" } }));
}

// A history pass's rows mark how far it got, so a part of them must never be stored alone.
TEST_F(TransactionTablesTest, ElementsStoredTogetherAreAllStoredOrNone)
{
    // The trigger makes the database itself refuse a row whose numbers are in order. The failure
    // then comes in the middle of writing, where checking the elements beforehand cannot prevent
    // it.
    Sql("CREATE TRIGGER refuse BEFORE INSERT ON ethlike_transaction_verbose WHEN NEW.tx_hash = '0xrefused' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    struct Case {
        const char* name;
        // Appended after two good elements, so there is already something to undo when it fails.
        // Without one, the list can be stored whole.
        std::optional<EthHistoryElementVariant> last;
        bool stored;
    };
    const Case cases[] = {
        { "an element without a decimal block", ExplorerElement<EthHistoryElement>("0xc", "x"), false },
        { "a row the database refuses", ExplorerElement<EthHistoryElement>("0xrefused", "92"), false },
        { "all storable", std::nullopt, true },
    };
    // The row exists at block 1 before the list raises it to 91. After a failure it must be back
    // at 1, so undoing has to restore replaced rows as well as remove new ones.
    const EthHistoryElementVariant earlier = ExplorerElement<EthHistoryElement>("0xa", "1");
    for (const Case& c : cases) {
        Sql("DELETE FROM ethlike_transaction_verbose;");
        ASSERT_TRUE(db_.AddUpdateEthLikeTransactionVerbose(earlier));
        std::vector<EthHistoryElementVariant> elements = { ExplorerElement<EthHistoryElement>("0xa", "91"),
            ExplorerElement<EthInternalHistoryElement>("0xb", "90") };
        if (c.last)
            elements.push_back(*c.last);
        EXPECT_EQ(db_.AddUpdateAllEthLikeTransactionVerbose(elements), c.stored) << c.name;
        // After success both rows have their new blocks; after a failure 0xb is absent and 0xa has
        // its old block.
        EXPECT_EQ(Sql("SELECT tx_hash, block_height FROM ethlike_transaction_verbose ORDER BY tx_hash;"),
            c.stored ? (std::vector<QVariantList> { { "0xa", 91 }, { "0xb", 90 } })
                     : (std::vector<QVariantList> { { "0xa", 1 } }))
            << c.name;
    }
}

TEST_F(TransactionTablesTest, StoredElementOfUnknownKindOrShapeIsNotRead)
{
    // Two different reasons: the first type is not among the known kinds, and the second is known
    // but its JSON has a number where the hash should be text.
    Sql("INSERT INTO ethlike_transaction_verbose VALUES ('0xk', 'eth-legacy', '{}', 1, 1);");
    Sql("INSERT INTO ethlike_transaction_verbose VALUES ('0xs', 'eth', '{\"hash\": 7}', 1, 1);");
    for (const char* hash : { "0xk", "0xs" }) {
        std::optional<EthHistoryElementVariant> stored;
        EXPECT_FALSE(db_.GetEthLikeTransactionVerbose(hash, stored)) << hash;
        EXPECT_FALSE(stored);
    }
}

// Rows stored before token calls were marked are found by their stored Ether call alone: not by
// a hash or another kind's element that holds a selector's digits, nor by a transfer call that
// is no token's.
TEST_F(TransactionTablesTest, TheStoredEtherCallsOfApproveAndTransferAreFound)
{
    // Two arguments of 64 hex digits each, as they follow the selector in a call. Cutting off the
    // first 64 digits later gives a call that is one argument short.
    const std::string words = "000000000000000000000000ffcf8fdee72ac11b5c542428b35eef5769c409f0"
                              "0000000000000000000000000000000000000000000000000de0b6b3a7640000";
    const std::string token = kalvren::ethereum::erc20::tables::kTestnetUsdtAddress;
    // Takes the element by value and returns the changed copy, so it works for the three kinds
    // alike. By default the call goes to no address and sends no Ether.
    const auto call = [](auto element, const std::string& input, const std::string& to = "", const char* value = "0") {
        element.input = input;
        element.to = to;
        element.value = value;
        return element;
    };
    using Markers = std::map<std::string, std::string>;
    // This call adds to the map it is given, unlike the reads above that empty their output first.
    // A marker already there must stay.
    Markers markers { { "left as found", "x" } };
    ASSERT_TRUE(db_.GetTokenCallMarkers(markers));
    EXPECT_EQ(markers, (Markers { { "left as found", "x" } })) << "an empty table adds nothing";

    // Found are the approve call, whatever it is sent to, and the transfer call to a known token
    // that sends no Ether, its selector in capitals. The others each miss one condition: no token
    // address, a missing argument, another kind of element, or Ether sent along. The last one
    // meets them all, but its hash already has a marker.
    ASSERT_TRUE(db_.AddUpdateAllEthLikeTransactionVerbose({
        call(ExplorerElement<EthHistoryElement>("0xapprove", "1"), "0x095ea7b3" + words),
        call(ExplorerElement<EthHistoryElement>("0x095ea7b3transfer", "1"), "0xa9059cbb" + words),
        call(ExplorerElement<EthHistoryElement>("0xshort", "1"), "0x095ea7b3" + words.substr(64)),
        call(ExplorerElement<EthInternalHistoryElement>("0xinternal", "1"), "0x095ea7b3" + words),
        call(ExplorerElement<Erc20HistoryElement>("0xtoken", "1"), "0x095ea7b3" + words),
        call(ExplorerElement<EthHistoryElement>("0xtransfer", "1"), "0xA9059CBB" + words, token),
        call(ExplorerElement<EthHistoryElement>("0xwithether", "1"), "0xa9059cbb" + words, token, "1"),
        call(ExplorerElement<EthInternalHistoryElement>("0xinternaltransfer", "1"), "0xa9059cbb" + words, token),
        call(ExplorerElement<EthHistoryElement>("left as found", "1"), "0xa9059cbb" + words, token),
    }));
    // The selector's digits stand in the text, so a plain search would hit this row, but without
    // quotes they are not valid JSON. It must be skipped without failing the whole call.
    Sql("INSERT INTO ethlike_transaction_verbose VALUES ('0xunreadable', 'eth', '{\"input\": 095ea7b3}', 1, 1);");
    ASSERT_TRUE(db_.GetTokenCallMarkers(markers)) << "an unreadable row is passed over";
    // Two markers were added, and x was not replaced by the transfer marker its row would
    // otherwise earn.
    EXPECT_EQ(markers,
        (Markers { { "0xapprove", kalvren::core::kTokenApprovalMarker },
            { "0xtransfer", kalvren::core::kTokenTransferMarker }, { "left as found", "x" } }));
}

} // namespace transaction_tables_test
