#include "database/KalvrenDatabase.h"

#include "common/Log.h"
#include "database/AddressListText.h"
#include "database/DatabaseRowAccess.h"
#include "electrum/TransactionVerbose.h"
#include "history/HistoryDataExtractor.h"

#include <QStringList>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

// The chain-transaction tables: history entries, the last balances, verbose Bitcoin transactions
// and explorer elements.
namespace kalvren::core::database {
namespace {

using electrum::transaction_verbose::TransactionVerbose;
using etherscan::EthHistoryElementVariant;
namespace eth_history = etherscan::eth_history;
namespace eth_internal_history = etherscan::eth_internal_history;
namespace erc20_history = etherscan::erc20_history;

const std::string kHistoryColumns
    = "SELECT tx_hash, amount, currency_name, direction, `from`, `to`, timestamp, mined, fee FROM "
      "transactions_history";

QString ToQString(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string Dump(const nlohmann::json& json)
{
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Digits only: the explorer's texts are outside data. SQLite keeps integers in signed 64 bits,
// so a larger number could not be stored as one (no block number or time comes near it).
std::optional<std::uint64_t> DecimalNumber(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t value = 0;
    for (const char character : text) {
        if (character < '0' || character > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(character - '0');
        if (value > (kMax - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

template <typename Element>
std::optional<KalvrenDatabase::EthHistoryElementVariantInfo> InfoOf(const Element& element, const char* type)
{
    const std::optional<std::uint64_t> block = DecimalNumber(element.blockNumber);
    const std::optional<std::uint64_t> time = DecimalNumber(element.timeStamp);
    if (!block || !time)
        return std::nullopt;
    return KalvrenDatabase::EthHistoryElementVariantInfo { element.hash, type, *block, *time };
}

AddressHistoryEntry ReadHistoryRow(const TextRow& row)
{
    AddressHistoryEntry entry;
    entry.tx_hash = row.Text(0);
    entry.amount = row.Text(1);
    entry.currency_name = row.Text(2);
    entry.direction = row.Int64(3) != 0;
    entry.from = SplitAddressList(row.Text(4));
    if (!row.IsNull(5))
        entry.to = SplitAddressList(row.Text(5));
    entry.timestamp = row.Int64(6);
    entry.mined = row.Int64(7) != 0;
    if (!row.IsNull(8))
        entry.fee = row.Text(8);
    return entry;
}

std::optional<TransactionVerbose> ReadVerbose(const std::string& document)
{
    try {
        return nlohmann::json::parse(document).get<TransactionVerbose>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The outputs a transaction spends, as (txid, index); a coinbase spends none.
std::set<std::pair<std::string, std::int64_t>> SpentBy(const TransactionVerbose& transaction)
{
    std::set<std::pair<std::string, std::int64_t>> spent;
    for (const auto& input : transaction.vin) {
        if (!input.txid.empty())
            spent.emplace(input.txid, input.vout);
    }
    return spent;
}

std::uint64_t SatoshiOfCoins(double coins)
{
    return static_cast<std::uint64_t>(std::llround(coins * 1e8));
}

RowWriter EthLikeWriter(SqlDatabase& database)
{
    return RowWriter(database, "SELECT tx_hash FROM ethlike_transaction_verbose WHERE tx_hash = :tx_hash;",
        "UPDATE ethlike_transaction_verbose SET type = :type, json_data = :json_data, block_height = :block_height, "
        "timestamp = :timestamp WHERE tx_hash = :tx_hash;",
        "INSERT INTO ethlike_transaction_verbose (tx_hash, type, json_data, block_height, timestamp)VALUES "
        "(:tx_hash, :type, :json_data, :block_height, :timestamp);");
}

// Refuses, with a log line, an element whose numbers are no decimal numbers.
bool WriteEthLikeElement(RowWriter& writer, const EthHistoryElementVariant& element)
{
    const std::optional<KalvrenDatabase::EthHistoryElementVariantInfo> info
        = KalvrenDatabase::GetEthHistoryElementVariantInfo(element);
    if (!info) {
        KLOG(log::Database, log::error) << "Explorer element without a decimal block number or time stamp not stored";
        return false;
    }
    nlohmann::json json;
    KalvrenDatabase::EthHistoryElementVariantToJson(json, element);
    const QString document = ToQString(Dump(json));
    return writer.Write(
        [&info](SqlQuery& query) { query.bindValue(":tx_hash", ToQString(info->hash)); },
        [&](SqlQuery& query) {
            query.bindValue(":type", ToQString(info->type));
            query.bindValue(":json_data", document);
            query.bindValue(":block_height", static_cast<qulonglong>(info->block_height));
            query.bindValue(":timestamp", static_cast<qulonglong>(info->timestamp));
        });
}

RowWriter HistoryWriter(SqlDatabase& database)
{
    return RowWriter(database,
        "SELECT tx_hash FROM transactions_history WHERE tx_hash = :tx_hash AND currency_name = "
        ":currency_name AND entry_index = :entry_index;",
        "UPDATE transactions_history SET amount = :amount, direction = :direction, `from` = :from, `to` = :to, "
        "timestamp = :timestamp, mined = :mined, fee = :fee WHERE tx_hash = :tx_hash AND currency_name = "
        ":currency_name AND entry_index = :entry_index;",
        "INSERT INTO transactions_history (tx_hash, currency_name, entry_index, amount, direction, `from`, `to`, "
        "timestamp, mined, fee) VALUES (:tx_hash, :currency_name, :entry_index, :amount, :direction, :from, :to, "
        ":timestamp, :mined, :fee);");
}

// The entry must have its sender list.
bool WriteHistoryEntry(RowWriter& writer, const AddressHistoryEntry& entry, std::int64_t position)
{
    return writer.Write(
        [&](SqlQuery& query) {
            query.bindValue(":tx_hash", ToQString(entry.tx_hash));
            query.bindValue(":currency_name", ToQString(entry.currency_name));
            query.bindValue(":entry_index", static_cast<qlonglong>(position));
        },
        [&entry](SqlQuery& query) {
            query.bindValue(":amount", ToQString(entry.amount));
            query.bindValue(":direction", entry.direction);
            query.bindValue(":from", ToQString(JoinAddressList(*entry.from)));
            query.bindValue(":to", entry.to ? QVariant(ToQString(JoinAddressList(*entry.to))) : QVariant(QVariant::String));
            query.bindValue(":timestamp", static_cast<qlonglong>(entry.timestamp));
            query.bindValue(":mined", entry.mined);
            query.bindValue(":fee", entry.fee ? QVariant(ToQString(*entry.fee)) : QVariant(QVariant::String));
        });
}

} // namespace

bool KalvrenDatabase::AddUpdateTransactionHistory(const AddressHistoryEntry& entry, std::int64_t position) const
{
    if (!entry.from)
        return false;
    return WriteInTransaction([&](SqlDatabase& database) {
        RowWriter writer = HistoryWriter(database);
        return WriteHistoryEntry(writer, entry, position);
    });
}

bool KalvrenDatabase::AddUpdateTransactionHistory(const AddressHistory& history) const
{
    bool refused = false;
    const bool written = WriteInTransaction([&](SqlDatabase& database) {
        RowWriter writer = HistoryWriter(database);
        std::map<std::pair<std::string, std::string>, std::int64_t> nextPosition;
        for (const AddressHistoryEntry& entry : history) {
            if (!entry.from) {
                refused = true;
                return true;
            }
            std::int64_t& position = nextPosition[{ entry.tx_hash, entry.currency_name }];
            if (!WriteHistoryEntry(writer, entry, position++))
                return false;
        }
        return true;
    });
    return written && !refused;
}

bool KalvrenDatabase::GetSettledTransactionHashes(std::set<std::string>& output) const
{
    output.clear();
    // A sent row stored before fees were kept is read again, to gain its fee.
    return ReadRows("SELECT DISTINCT tx_hash FROM transactions_history WHERE mined AND timestamp > 0 AND tx_hash NOT "
                    "IN (SELECT tx_hash FROM transactions_history WHERE direction AND fee IS NULL);",
        nullptr,
        [&output](const SqlQuery& row) { output.insert(row.value(0).toString().toStdString()); });
}

bool KalvrenDatabase::HasSentHistoryWithoutFee(const std::string& currency, bool& output) const
{
    output = false;
    return ReadTextRows(
        "SELECT tx_hash FROM transactions_history WHERE currency_name = ? AND direction AND fee IS NULL LIMIT 1;",
        { currency }, [&output](const TextRow&) { output = true; });
}

bool KalvrenDatabase::GetTransactionHistory(const std::string& txHash, std::optional<AddressHistoryEntry>& output) const
{
    return ReadTextRows(kHistoryColumns + " WHERE tx_hash = ? ORDER BY entry_index LIMIT 1;", { txHash },
        [&output](const TextRow& row) { output = ReadHistoryRow(row); });
}

bool KalvrenDatabase::GetAllTransactionHistory(std::optional<AddressHistory>& output) const
{
    return HoldAList(ReadTextRows(kHistoryColumns + ";", {},
                         [&output](const TextRow& row) {
                             if (!output)
                                 output.emplace();
                             output->push_back(ReadHistoryRow(row));
                         }),
        output);
}

bool KalvrenDatabase::StoreLastBalance(const std::string& currency, const std::string& balance) const
{
    return WriteRow("SELECT currency_name FROM last_balances WHERE currency_name = :currency_name;",
        "UPDATE last_balances SET balance = :balance WHERE currency_name = :currency_name;",
        "INSERT INTO last_balances (currency_name, balance) VALUES (:currency_name, :balance);",
        [&currency](SqlQuery& query) { query.bindValue(":currency_name", ToQString(currency)); },
        [&balance](SqlQuery& query) { query.bindValue(":balance", ToQString(balance)); });
}

bool KalvrenDatabase::GetLastBalances(std::map<std::string, std::string>& output) const
{
    output.clear();
    return ReadTextRows("SELECT currency_name, balance FROM last_balances;", {},
        [&output](const TextRow& row) { output[row.Text(0)] = row.Text(1); });
}

bool KalvrenDatabase::GetSupersededTransactionHashes(std::set<std::string>& output) const
{
    output.clear();
    std::vector<TransactionVerbose> unmined;
    const bool read = ReadTextRows("SELECT json_data FROM btclike_transaction_verbose WHERE tx_hash IN (SELECT tx_hash "
                                   "FROM transactions_history GROUP BY tx_hash HAVING MAX(mined) = 0);",
        {}, [&unmined](const TextRow& row) {
            if (std::optional<TransactionVerbose> transaction = ReadVerbose(row.Text(0)))
                unmined.push_back(std::move(*transaction));
        });
    if (!read)
        return false;
    // What a transaction pays in fee, from the stored transactions whose outputs it spends.
    const auto feeOf = [this](const TransactionVerbose& transaction) -> std::optional<std::uint64_t> {
        std::uint64_t in = 0;
        for (const auto& input : transaction.vin) {
            std::optional<TransactionVerbose> previous;
            if (input.txid.empty() || !GetBtcLikeTransactionVerbose(input.txid, previous) || !previous)
                return std::nullopt;
            const auto spent = std::find_if(previous->vout.begin(), previous->vout.end(),
                [&input](const auto& candidate) { return candidate.n == input.vout; });
            if (spent == previous->vout.end())
                return std::nullopt;
            in += SatoshiOfCoins(spent->value);
        }
        std::uint64_t out = 0;
        for (const auto& paid : transaction.vout)
            out += SatoshiOfCoins(paid.value);
        return in >= out ? std::optional<std::uint64_t>(in - out) : std::nullopt;
    };
    for (const TransactionVerbose& candidate : unmined) {
        const auto spent = SpentBy(candidate);
        std::set<std::string> previous;
        for (const auto& [txid, index] : spent)
            previous.insert(txid);
        // Every other transaction with entries that names a transaction this one spends from,
        // then only those that spend one of the same outputs.
        std::map<std::string, std::pair<TransactionVerbose, bool>> rivals;
        for (const std::string& txid : previous) {
            const bool found = ReadTextRows("SELECT v.json_data, MAX(h.mined) FROM btclike_transaction_verbose v JOIN "
                                            "transactions_history h ON h.tx_hash = v.tx_hash WHERE v.tx_hash <> ? AND "
                                            "v.json_data LIKE ? GROUP BY v.tx_hash;",
                { candidate.txid, "%" + txid + "%" }, [&](const TextRow& row) {
                    std::optional<TransactionVerbose> rival = ReadVerbose(row.Text(0));
                    if (!rival)
                        return;
                    const auto theirs = SpentBy(*rival);
                    const bool conflicts = std::any_of(
                        theirs.begin(), theirs.end(), [&spent](const auto& outpoint) { return spent.count(outpoint) != 0; });
                    if (conflicts) {
                        const std::string txid = rival->txid;
                        rivals.emplace(txid, std::make_pair(std::move(*rival), row.Int64(1) != 0));
                    }
                });
            if (!found)
                return false;
        }
        if (rivals.empty())
            continue;
        const std::optional<std::uint64_t> fee = feeOf(candidate);
        const bool superseded = std::any_of(rivals.begin(), rivals.end(), [&](const auto& rival) {
            if (rival.second.second)
                return true;
            const std::optional<std::uint64_t> theirs = fee ? feeOf(rival.second.first) : std::nullopt;
            return theirs && *theirs > *fee;
        });
        if (superseded)
            output.insert(candidate.txid);
    }
    return true;
}

bool KalvrenDatabase::GetTokenCallMarkers(std::map<std::string, std::string>& output) const
{
    // The text search for the selectors of approve and transfer only narrows the rows down; the
    // element itself decides.
    return ReadRows(
        "SELECT tx_hash, json_data FROM ethlike_transaction_verbose WHERE type = :type AND (json_data LIKE "
        "'%095ea7b3%' OR json_data LIKE '%a9059cbb%');",
        [](SqlQuery& query) { query.bindValue(":type", QString(etherscan::kEthHistoryKind)); },
        [&output](const SqlQuery& row) {
            const nlohmann::json json = nlohmann::json::parse(row.value(1).toString().toStdString(), nullptr, false);
            std::optional<eth_history::EthHistoryElement> element;
            try {
                if (json.is_object())
                    element = json.get<eth_history::EthHistoryElement>();
            } catch (const nlohmann::json::exception&) {
                // A key that holds no text: the element is unreadable.
            }
            if (!element) {
                KLOG(log::Database, log::error) << "Stored explorer element " << row.value(0).toString()
                                                << " cannot be read";
                return;
            }
            if (const auto marker = core::TokenCallMarker(*element))
                output.emplace(row.value(0).toString().toStdString(), *marker);
        });
}

bool KalvrenDatabase::DeleteTransactionHistory(const std::set<std::string>& txHashes) const
{
    return WriteInTransaction([&txHashes](SqlDatabase& database) {
        SqlQuery query = database.CreateQuery();
        if (!query.Prepare("DELETE FROM transactions_history WHERE tx_hash = :tx_hash;"))
            return false;
        return std::all_of(txHashes.begin(), txHashes.end(), [&query](const std::string& hash) {
            query.bindValue(":tx_hash", ToQString(hash));
            return query.Exec();
        });
    });
}

bool KalvrenDatabase::AddUpdateBtcLikeTransactionVerbose(const TransactionVerbose& transaction) const
{
    const QString document = ToQString(Dump(nlohmann::json(transaction)));
    return WriteRow("SELECT tx_hash FROM btclike_transaction_verbose WHERE tx_hash = :tx_hash;",
        "UPDATE btclike_transaction_verbose SET json_data = :json_data, block_height = :block_height, timestamp = "
        ":timestamp WHERE tx_hash = :tx_hash;",
        "INSERT INTO btclike_transaction_verbose (tx_hash, json_data, block_height, timestamp)VALUES (:tx_hash, "
        ":json_data, :block_height, :timestamp);",
        [&transaction](SqlQuery& query) { query.bindValue(":tx_hash", ToQString(transaction.txid)); },
        [&](SqlQuery& query) {
            query.bindValue(":json_data", document);
            query.bindValue(":block_height", 0);
            query.bindValue(":timestamp", static_cast<qlonglong>(transaction.time.value_or(0)));
        });
}

bool KalvrenDatabase::GetBtcLikeTransactionVerbose(
    const std::string& txid, std::optional<TransactionVerbose>& output) const
{
    bool readable = true;
    const bool ran = ReadRows(
        "SELECT tx_hash, json_data, block_height, timestamp FROM btclike_transaction_verbose WHERE tx_hash = "
        ":tx_hash;",
        [&txid](SqlQuery& query) { query.bindValue(":tx_hash", ToQString(txid)); },
        [&](const SqlQuery& row) {
            try {
                output = nlohmann::json::parse(row.value(1).toString().toStdString()).get<TransactionVerbose>();
            } catch (const nlohmann::json::exception& error) {
                KLOG(log::Database, log::error)
                    << "Stored transaction " << row.value(0).toString() << " cannot be read: " << error.what();
                readable = false;
            }
        });
    return ran && readable;
}

bool KalvrenDatabase::AddUpdateEthLikeTransactionVerbose(const EthHistoryElementVariant& element) const
{
    return WriteInTransaction([&element](SqlDatabase& database) {
        RowWriter writer = EthLikeWriter(database);
        return WriteEthLikeElement(writer, element);
    });
}

template <typename Element>
bool KalvrenDatabase::AddUpdateEthLikeElements(const std::vector<Element>& elements) const
{
    bool allWritten = true;
    std::vector<EthHistoryElementVariant> valid;
    valid.reserve(elements.size());
    for (const Element& element : elements) {
        EthHistoryElementVariant variant(element);
        if (!GetEthHistoryElementVariantInfo(variant)) {
            // A bad element from the explorer is passed over; the database is still usable.
            KLOG(log::Database, log::error) << "Explorer element " << element.hash << " passed over";
            allWritten = false;
            continue;
        }
        valid.push_back(std::move(variant));
    }
    // One transaction for the lot: one sync, not one per element.
    return AddUpdateAllEthLikeTransactionVerbose(valid) && allWritten;
}

bool KalvrenDatabase::AddUpdateAllEthLikeTransactionVerbose(const std::vector<EthHistoryElementVariant>& elements) const
{
    return WriteInTransaction([&elements](SqlDatabase& database) {
        RowWriter writer = EthLikeWriter(database);
        return std::all_of(elements.begin(), elements.end(),
            [&writer](const EthHistoryElementVariant& element) { return WriteEthLikeElement(writer, element); });
    });
}

bool KalvrenDatabase::AddUpdateEthLikeTransactionVerbose(
    const std::vector<eth_history::EthHistoryElement>& elements) const
{
    return AddUpdateEthLikeElements(elements);
}

bool KalvrenDatabase::AddUpdateEthLikeTransactionVerbose(
    const std::vector<eth_internal_history::EthInternalHistoryElement>& elements) const
{
    return AddUpdateEthLikeElements(elements);
}

bool KalvrenDatabase::AddUpdateEthLikeTransactionVerbose(
    const std::vector<erc20_history::Erc20HistoryElement>& elements) const
{
    return AddUpdateEthLikeElements(elements);
}

bool KalvrenDatabase::GetEthLikeTransactionVerbose(
    const std::string& txHash, std::optional<EthHistoryElementVariant>& output) const
{
    bool readable = true;
    const bool ran = ReadRows(
        "SELECT tx_hash, type, json_data, block_height, timestamp FROM ethlike_transaction_verbose WHERE tx_hash = "
        ":tx_hash;",
        [&txHash](SqlQuery& query) { query.bindValue(":tx_hash", ToQString(txHash)); },
        [&](const SqlQuery& row) {
            const nlohmann::json json = nlohmann::json::parse(row.value(2).toString().toStdString(), nullptr, false);
            if (json.is_discarded() || !JsonToEthHistoryElementVariant(row.value(1).toString().toStdString(), json, output)) {
                KLOG(log::Database, log::error) << "Stored explorer element " << row.value(0).toString()
                                                << " cannot be read";
                readable = false;
            }
        });
    return ran && readable;
}

bool KalvrenDatabase::GetMaxBlockHeightEthLikeTransactionVerbose(std::optional<std::string>& output) const
{
    return ReadRows("SELECT MAX(block_height) FROM ethlike_transaction_verbose;", nullptr,
        [&output](const SqlQuery& row) { output = std::to_string(row.value(0).toULongLong()); });
}

bool KalvrenDatabase::GetMaxBlockHeightEthLikeTransactionVerbose(
    std::optional<std::string>& output, const std::vector<std::string>& types) const
{
    QStringList placeholders;
    for (std::size_t i = 0; i < types.size(); ++i)
        placeholders << QStringLiteral(":type%1").arg(i);
    const QString select
        = "SELECT MAX(block_height) FROM ethlike_transaction_verbose WHERE type IN (" + placeholders.join(", ") + ");";
    return ReadRows(select,
        [&types](SqlQuery& query) {
            for (std::size_t i = 0; i < types.size(); ++i)
                query.bindValue(QStringLiteral(":type%1").arg(i), ToQString(types[i]));
        },
        [&output](const SqlQuery& row) { output = std::to_string(row.value(0).toULongLong()); });
}

std::optional<KalvrenDatabase::EthHistoryElementVariantInfo> KalvrenDatabase::GetEthHistoryElementVariantInfo(
    const EthHistoryElementVariant& element)
{
    switch (element.index()) {
    case 0: return InfoOf(std::get<0>(element), etherscan::kEthHistoryKind);
    case 1: return InfoOf(std::get<1>(element), etherscan::kEthInternalHistoryKind);
    default: return InfoOf(std::get<2>(element), etherscan::kErc20HistoryKind);
    }
}

void KalvrenDatabase::EthHistoryElementVariantToJson(nlohmann::json& json, const EthHistoryElementVariant& element)
{
    std::visit([&json](const auto& held) { json = held; }, element);
}

bool KalvrenDatabase::JsonToEthHistoryElementVariant(
    const std::string& type, const nlohmann::json& json, std::optional<EthHistoryElementVariant>& output)
{
    try {
        if (type == etherscan::kEthHistoryKind)
            output = json.get<eth_history::EthHistoryElement>();
        else if (type == etherscan::kEthInternalHistoryKind)
            output = json.get<eth_internal_history::EthInternalHistoryElement>();
        else if (type == etherscan::kErc20HistoryKind)
            output = json.get<erc20_history::Erc20HistoryElement>();
        else
            return false;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return true;
}

} // namespace kalvren::core::database
