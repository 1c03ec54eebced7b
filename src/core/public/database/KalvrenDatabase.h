#pragma once

#include "database/SqlDatabase.h"
#include "database/SqlDatabaseConfig.h"
#include "database/SqlQuery.h"
#include "ethereum/EthHistoryElementVariant.h"
#include "history/AddressHistoryEntry.h"

#include "generic-p2p-message.pb.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The stored records are only declared here, so a user of one table does not compile them all.
namespace kalvren::electrum::transaction_verbose {
struct TransactionVerbose;
}
namespace kalvren::orderservice::order {
class Order;
}
namespace kalvren::peertopeer {
class Swap;
}

namespace kalvren::core::database {

// The program's tables in the local database and one operation per kind of read or write.
// The object holds nothing: make a temporary one and call one operation. Every table
// operation takes the process-wide database lock and runs in one transaction on the calling
// thread's own connection, which its first operation opens and which stays open for the
// thread's next ones (see SqlDatabase), so any thread may call it; operations never nest.
// Reads of several threads run side by side; a write runs alone.
// Failures are a false result with the reason in the database log.
//
// Stored rows that cannot be read (broken JSON, a record that does not fit) are skipped and
// logged and stay in the table as they are: a list read loads everything else, a single read
// returns false.
//
// The owner filter (`clientId`) keeps the orders and swaps whose maker, or whose taker when
// there is one, has that installation id; without one every row passes.
class KalvrenDatabase {
public:
    // What an explorer element is stored under.
    struct EthHistoryElementVariantInfo {
        std::string hash;
        // "eth", "eth-internal" or "erc20".
        std::string type;
        std::uint64_t block_height = 0;
        std::uint64_t timestamp = 0;
    };

    // The lifecycle. Without a configuration the installed one applies. They do not take the
    // database lock: start-up and the wallet wizard call them before other threads use the
    // database.
    static bool CheckDatabaseExists(const std::optional<SqlDatabaseConfig>& config = std::nullopt);
    // Installs the given configuration, then creates the file when missing and checks it opens.
    static bool CreateDatabase(const std::optional<SqlDatabaseConfig>& config = std::nullopt);
    // Takes the database out of use for a new or restored wallet without losing it: the file
    // and its "-wal"/"-shm" companions are renamed beside it with a time stamp (unfinished
    // swaps keep their secrets and refund data there). False when there is no file or it
    // cannot be moved; then nothing is moved.
    static bool RemoveDatabase(const std::optional<SqlDatabaseConfig>& config = std::nullopt);

    // What start-up made of the local database.
    struct StartResult {
        // The tables are there and up to date.
        bool ready = false;
        // Where a database that could not be read was moved, as RemoveDatabase moves it; the
        // caller tells the user, whose swaps are no longer seen by the wallet.
        std::optional<QString> movedAsideTo;
    };
    // Installs the configuration, opens the database and creates or updates its tables. A file
    // that SQLite cannot read as a database is neither used nor deleted: it is moved aside and a
    // new database is made in its place. Any other failure leaves the file as it is, not ready.
    static StartResult OpenForUse(const std::optional<SqlDatabaseConfig>& config = std::nullopt);
    // Creates every missing table in one transaction and brings an older layout up to date,
    // keeping its rows. Always the installed configuration; the argument is not used.
    static bool CreateOrUpdateTables(const std::optional<SqlDatabaseConfig>& config = std::nullopt);

    // Steps of CreateOrUpdateTables on an open connection, inside its transaction.
    static bool CheckDatabaseTableExists(SqlDatabase& database, const QString& table);
    static bool CreateOrUpdateVersionTable(SqlDatabase& database);
    static bool CreateOrUpdateOrdersTable(SqlDatabase& database);
    static bool CreateOrUpdateSwapsTable(SqlDatabase& database);
    static bool CreateOrUpdateBtcLikeTransactionVerboseTable(SqlDatabase& database);
    static bool CreateOrUpdateEthLikeTransactionVerboseTable(SqlDatabase& database);
    static bool CreateOrUpdateTransactionsHistoryTable(SqlDatabase& database);

    // Orders, keyed by id. Reads set or append to the output only for rows that pass the
    // filter. A single read that finds nothing leaves the output as it was; a list read that
    // succeeds always leaves a list, empty when nothing passed (finding nothing is no failure).
    bool AddUpdateOrder(const orderservice::order::Order& order) const;
    bool GetOrder(const std::string& orderId, std::optional<orderservice::order::Order>& output,
        const std::optional<std::string>& clientId = std::nullopt) const;
    bool GetAllOrders(std::optional<std::vector<orderservice::order::Order>>& output,
        const std::optional<std::string>& clientId = std::nullopt) const;
    // With a filter, an order of other parties is left in place; a missing order is no error.
    bool DeleteOrder(const std::string& orderId, const std::optional<std::string>& clientId = std::nullopt) const;

    // The orders this installation accepted as taker, with the terms it accepted, until their
    // swap is made: keyed by id, never filtered, since the book names no taker yet at the accept.
    bool AddUpdateAcceptedOrder(const orderservice::order::Order& order) const;
    bool GetAcceptedOrder(const std::string& orderId, std::optional<orderservice::order::Order>& output) const;
    // A missing order is no error.
    bool DeleteAcceptedOrder(const std::string& orderId) const;

    // Swaps, keyed by their order's id; the state number is stored beside the document.
    bool AddUpdateSwap(const peertopeer::Swap& swap) const;
    // How many stores of a swap this process has made, counted once each has returned, failed or
    // not: a read of the swaps that began at the count of the moment holds every swap stored
    // before it. Any thread.
    static std::uint64_t SwapStores();
    bool GetSwap(const std::string& orderId, std::optional<peertopeer::Swap>& output,
        const std::optional<std::string>& clientId = std::nullopt) const;
    bool GetAllSwaps(std::optional<std::vector<peertopeer::Swap>>& output,
        const std::optional<std::string>& clientId = std::nullopt) const;

    // Executes the prepared query and commits; a failed commit is rolled back.
    bool TryExec(SqlQuery& query, SqlDatabase& database) const;

    // Peer-message lists; they touch no table and always succeed.
    // Copies the first message of that type into the output; nothing when there is none.
    bool FindAndFillP2pMessage(const peertopeer::protocol::GenericP2pMessageArray& messages,
        peertopeer::protocol::MessageType type, std::optional<peertopeer::protocol::GenericP2pMessage>& output) const;
    // Replaces the first message of the same type, or appends the message.
    bool AddUpdateP2pMessageInArray(peertopeer::protocol::GenericP2pMessageArray& messages,
        const peertopeer::protocol::GenericP2pMessage& message) const;
    // The order id of an accept, decline or request whose payload matches its type.
    std::optional<std::string> GetOrderIdFromP2pMessage(const peertopeer::protocol::GenericP2pMessage& message) const;

    // History entries, keyed by transaction hash, currency and the entry's position among the
    // entries of that transaction and currency, so every entry of a transaction is kept. An
    // entry without a sender list is refused. Sender and receiver lists are stored joined
    // with "#"; a missing receiver list is stored as NULL.
    bool AddUpdateTransactionHistory(const AddressHistoryEntry& entry, std::int64_t position = 0) const;
    // The positions come from the list's order, so a list must hold every entry of a
    // transaction and currency, as the history extractor gives them. The list is written in
    // one transaction: an entry without a sender list stops it, keeping the entries before;
    // a failed write keeps none of it.
    bool AddUpdateTransactionHistory(const AddressHistory& history) const;
    // The hashes of the transactions stored as mined with a time: their entries will not
    // change any more. A transaction with a sent entry stored without its fee is not among them.
    bool GetSettledTransactionHashes(std::set<std::string>& output) const;
    // Whether a sent entry of `currency` is stored without its fee.
    bool HasSentHistoryWithoutFee(const std::string& currency, bool& output) const;
    // The first entry of the transaction.
    bool GetTransactionHistory(const std::string& txHash, std::optional<AddressHistoryEntry>& output) const;
    // Appends every entry; a read that succeeds always leaves a list, empty for an empty table.
    bool GetAllTransactionHistory(std::optional<AddressHistory>& output) const;
    // The hashes of the Bitcoin-like transactions with entries stored as not mined that no block
    // can take any more: another transaction with stored entries spends one of the outputs they
    // spend (both stored as verbose transactions), and it is stored as mined, or it pays the
    // higher fee (a replacement by fee; the fees from the stored transactions whose outputs they
    // spend, compared only when both are known). The rows stay as they are.
    bool GetSupersededTransactionHashes(std::set<std::string>& output) const;
    // Adds the hash and marker (core::TokenCallMarker) of each stored Ether transaction that
    // called approve or transfer of a token: their entries may have been stored before they were
    // marked. A stored element that cannot be read is logged and left out; a hash already in
    // `output` keeps its marker.
    bool GetTokenCallMarkers(std::map<std::string, std::string>& output) const;
    // Deletes every entry of the transactions; hashes without entries are no error.
    bool DeleteTransactionHistory(const std::set<std::string>& txHashes) const;

    // The balance last shown of each currency, keyed by its code, as a decimal text of base
    // units; kept for a start that cannot reach the servers yet.
    bool StoreLastBalance(const std::string& currency, const std::string& balance) const;
    // Sets every stored balance into `output`, which is emptied first.
    bool GetLastBalances(std::map<std::string, std::string>& output) const;

    // Verbose Bitcoin transactions, keyed by txid; the time stamp is the transaction's time or 0.
    bool AddUpdateBtcLikeTransactionVerbose(const electrum::transaction_verbose::TransactionVerbose& transaction) const;
    bool GetBtcLikeTransactionVerbose(const std::string& txid,
        std::optional<electrum::transaction_verbose::TransactionVerbose>& output) const;

    // Explorer elements, keyed by hash whatever their kind. An element whose block number or
    // time stamp is not a decimal number is refused and logged; in a list it is passed over
    // (the result is then false) while the rest is stored in one transaction, so that a
    // database failure keeps none of them.
    bool AddUpdateEthLikeTransactionVerbose(const etherscan::EthHistoryElementVariant& element) const;
    bool AddUpdateEthLikeTransactionVerbose(const std::vector<etherscan::eth_history::EthHistoryElement>& elements) const;
    bool AddUpdateEthLikeTransactionVerbose(
        const std::vector<etherscan::eth_internal_history::EthInternalHistoryElement>& elements) const;
    bool AddUpdateEthLikeTransactionVerbose(const std::vector<etherscan::erc20_history::Erc20HistoryElement>& elements) const;
    // Elements of any kinds in one transaction: all of them are stored, or none when one is
    // refused or the database fails.
    bool AddUpdateAllEthLikeTransactionVerbose(const std::vector<etherscan::EthHistoryElementVariant>& elements) const;
    bool GetEthLikeTransactionVerbose(const std::string& txHash,
        std::optional<etherscan::EthHistoryElementVariant>& output) const;
    // The highest stored block number over every kind, in decimal; "0" for an empty table.
    bool GetMaxBlockHeightEthLikeTransactionVerbose(std::optional<std::string>& output) const;
    // The same over the rows of the given kinds only, so that one account's history does not
    // move another's.
    bool GetMaxBlockHeightEthLikeTransactionVerbose(
        std::optional<std::string>& output, const std::vector<std::string>& types) const;

    // Nothing when the block number or time stamp is not a decimal number within the signed
    // 64 bits the database stores.
    static std::optional<EthHistoryElementVariantInfo> GetEthHistoryElementVariantInfo(
        const etherscan::EthHistoryElementVariant& element);
    static void EthHistoryElementVariantToJson(nlohmann::json& json, const etherscan::EthHistoryElementVariant& element);
    // False, leaving the output as it was, for an unknown type or JSON that does not fit it.
    static bool JsonToEthHistoryElementVariant(const std::string& type, const nlohmann::json& json,
        std::optional<etherscan::EthHistoryElementVariant>& output);

private:
    template <typename Element>
    bool AddUpdateEthLikeElements(const std::vector<Element>& elements) const;
};

} // namespace kalvren::core::database
