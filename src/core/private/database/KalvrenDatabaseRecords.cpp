#include "database/KalvrenDatabase.h"

#include "common/Log.h"
#include "database/DatabaseRowAccess.h"
#include "database/SqlScopedConnection.h"
#include "orderservice/Order.h"
#include "orderservice/OrderReader.h"
#include "swaps/SwapDocument.h"
#include "swaps/Swap.h"

#include <QVariant>

#include <atomic>

// The orders and swaps tables, and the peer-message list helpers.
namespace kalvren::core::database {
namespace {

using orderservice::order::Order;
using peertopeer::Swap;
namespace protocol = peertopeer::protocol;

// See KalvrenDatabase::SwapStores.
std::atomic<std::uint64_t> g_swapStores { 0 };

bool PassesOwnerFilter(const Order& order, const std::optional<std::string>& clientId)
{
    return !clientId || order.maker.id == *clientId || (order.taker && order.taker->id == *clientId);
}

// Stored text is written by us, but a broken row must not keep the others from loading.
std::optional<Order> ReadStoredOrder(const SqlQuery& row)
{
    const QString orderId = row.value(0).toString();
    const nlohmann::json json = nlohmann::json::parse(row.value(1).toString().toStdString(), nullptr, false);
    std::optional<Order> order;
    if (!json.is_discarded())
        order = orderservice::order::ParseOrder(json, log::Database);
    if (!order) {
        KLOG(log::Database, log::error) << "Stored order " << orderId << " cannot be read; left in place and skipped";
    }
    return order;
}

std::optional<Swap> ReadStoredSwap(const std::string& orderId, const std::string& document)
{
    std::optional<Swap> swap = peertopeer::ParseSwapDocument(document, log::Database);
    if (!swap) {
        KLOG(log::Database, log::error) << "Stored swap " << orderId << " cannot be read; left in place and skipped";
    }
    return swap;
}

std::optional<Swap> ReadStoredSwap(const SqlQuery& row)
{
    return ReadStoredSwap(row.value(0).toString().toStdString(), row.value(1).toString().toStdString());
}

void BindOrderId(SqlQuery& query, const std::string& orderId)
{
    query.bindValue(":order_id", QString::fromStdString(orderId));
}

// A single read: the record of the one row, when it passes the filter. An unreadable row fails
// the read.
template <typename Record>
bool ReadOne(const QString& select, const std::string& id, std::optional<Record>& output,
    const std::optional<std::string>& clientId, std::optional<Record> (*read)(const SqlQuery&))
{
    bool readable = true;
    const bool ran = ReadRows(
        select, [&id](SqlQuery& query) { BindOrderId(query, id); },
        [&](const SqlQuery& row) {
            std::optional<Record> record = read(row);
            if (!record)
                readable = false;
            else if (PassesOwnerFilter(*record, clientId))
                output = std::move(*record);
        });
    return ran && readable;
}

// Adds a read record that passes the filter; an unreadable one is left out.
template <typename Record>
void Collect(std::optional<Record> record, std::optional<std::vector<Record>>& output,
    const std::optional<std::string>& clientId)
{
    if (!record || !PassesOwnerFilter(*record, clientId))
        return;
    if (!output)
        output.emplace();
    output->push_back(std::move(*record));
}

template <typename Record>
bool ReadAll(const QString& select, std::optional<std::vector<Record>>& output,
    const std::optional<std::string>& clientId, std::optional<Record> (*read)(const SqlQuery&))
{
    return HoldAList(
        ReadRows(select, nullptr, [&](const SqlQuery& row) { Collect(read(row), output, clientId); }), output);
}

// Inserts or replaces the order's row in `table`, one of the two order tables.
bool WriteOrderRow(const QString& table, const Order& order)
{
    const nlohmann::json json = order;
    const QString document = QString::fromStdString(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return WriteRow(QString("SELECT order_id FROM %1 WHERE order_id = :order_id;").arg(table),
        QString("UPDATE %1 SET json_data = :json_data WHERE order_id = :order_id;").arg(table),
        QString("INSERT INTO %1 (order_id, json_data) VALUES (:order_id, :json_data);").arg(table),
        [&order](SqlQuery& query) { BindOrderId(query, order.id); },
        [&document](SqlQuery& query) { query.bindValue(":json_data", document); });
}

} // namespace

bool KalvrenDatabase::AddUpdateOrder(const Order& order) const
{
    return WriteOrderRow("orders", order);
}

bool KalvrenDatabase::GetOrder(
    const std::string& orderId, std::optional<Order>& output, const std::optional<std::string>& clientId) const
{
    return ReadOne<Order>("SELECT order_id, json_data FROM orders WHERE order_id = :order_id;", orderId, output,
        clientId, &ReadStoredOrder);
}

bool KalvrenDatabase::GetAllOrders(
    std::optional<orderservice::order::Orders>& output, const std::optional<std::string>& clientId) const
{
    return ReadAll<Order>("SELECT order_id, json_data FROM orders;", output, clientId, &ReadStoredOrder);
}

bool KalvrenDatabase::DeleteOrder(const std::string& orderId, const std::optional<std::string>& clientId) const
{
    SqlScopedConnection connection;
    if (!connection.IsOpen())
        return false;
    SqlDatabase& database = *connection.GetDatabase();
    if (!database.Transaction())
        return false;

    if (clientId) {
        SqlQuery lookup = database.CreateQuery();
        if (!lookup.Prepare("SELECT order_id, json_data FROM orders WHERE order_id = :order_id;"))
            return false;
        BindOrderId(lookup, orderId);
        if (!lookup.Exec())
            return false;
        const bool found = lookup.next();
        std::optional<Order> order;
        if (found)
            order = ReadStoredOrder(lookup);
        lookup.finish();
        // An order whose owners cannot be told stays, as any other unreadable row.
        if (found && !order)
            return false;
        if (!found || !PassesOwnerFilter(*order, clientId))
            return CommitOrRollback(database);
    }

    SqlQuery query = database.CreateQuery();
    if (!query.Prepare("DELETE FROM orders WHERE order_id = :order_id;"))
        return false;
    BindOrderId(query, orderId);
    return TryExec(query, database);
}

bool KalvrenDatabase::AddUpdateAcceptedOrder(const Order& order) const
{
    return WriteOrderRow("accepted_orders", order);
}

bool KalvrenDatabase::GetAcceptedOrder(const std::string& orderId, std::optional<Order>& output) const
{
    return ReadOne<Order>("SELECT order_id, json_data FROM accepted_orders WHERE order_id = :order_id;", orderId,
        output, std::nullopt, &ReadStoredOrder);
}

bool KalvrenDatabase::DeleteAcceptedOrder(const std::string& orderId) const
{
    return WriteInTransaction([&orderId](SqlDatabase& database) {
        SqlQuery query = database.CreateQuery();
        if (!query.Prepare("DELETE FROM accepted_orders WHERE order_id = :order_id;"))
            return false;
        BindOrderId(query, orderId);
        return query.Exec();
    });
}

bool KalvrenDatabase::AddUpdateSwap(const Swap& swap) const
{
    const QString document = QString::fromStdString(peertopeer::WriteSwapDocument(swap));
    const bool stored = WriteRow("SELECT order_id FROM swaps WHERE order_id = :order_id;",
        "UPDATE swaps SET json_data = :json_data, state = :state WHERE order_id = :order_id;",
        "INSERT INTO swaps (order_id, json_data, state) VALUES (:order_id, :json_data, :state);",
        [&swap](SqlQuery& query) { BindOrderId(query, swap.id); },
        [&](SqlQuery& query) {
            query.bindValue(":json_data", document);
            query.bindValue(":state", static_cast<int>(swap.state));
        });
    // Counted after the write, so that a read begun at the count before it may miss it.
    ++g_swapStores;
    return stored;
}

std::uint64_t KalvrenDatabase::SwapStores()
{
    return g_swapStores;
}

bool KalvrenDatabase::GetSwap(
    const std::string& orderId, std::optional<Swap>& output, const std::optional<std::string>& clientId) const
{
    return ReadOne<Swap>("SELECT order_id, json_data, state FROM swaps WHERE order_id = :order_id;", orderId, output,
        clientId, &ReadStoredSwap);
}

bool KalvrenDatabase::GetAllSwaps(std::optional<std::vector<Swap>>& output, const std::optional<std::string>& clientId) const
{
    // The documents are read as SQLite holds them, with no round trip through UTF-16.
    return HoldAList(ReadTextRows("SELECT order_id, json_data FROM swaps;", {},
                         [&](const TextRow& row) { Collect(ReadStoredSwap(row.Text(0), row.Text(1)), output, clientId); }),
        output);
}

bool KalvrenDatabase::FindAndFillP2pMessage(const protocol::GenericP2pMessageArray& messages,
    protocol::MessageType type, std::optional<protocol::GenericP2pMessage>& output) const
{
    for (const protocol::GenericP2pMessage& message : messages.messages()) {
        if (message.message_type() != type)
            continue;
        if (output)
            output->CopyFrom(message);
        else
            output.emplace(message);
        break;
    }
    return true;
}

bool KalvrenDatabase::AddUpdateP2pMessageInArray(
    protocol::GenericP2pMessageArray& messages, const protocol::GenericP2pMessage& message) const
{
    for (protocol::GenericP2pMessage& stored : *messages.mutable_messages()) {
        if (stored.message_type() == message.message_type()) {
            stored.CopyFrom(message);
            return true;
        }
    }
    *messages.add_messages() = message;
    return true;
}

std::optional<std::string> KalvrenDatabase::GetOrderIdFromP2pMessage(const protocol::GenericP2pMessage& message) const
{
    switch (message.message_type()) {
    case protocol::swap_accept:
        if (message.has_swap_accept())
            return message.swap_accept().order_id();
        break;
    case protocol::swap_decline:
        if (message.has_swap_decline())
            return message.swap_decline().order_id();
        break;
    case protocol::swap_request:
        if (message.has_swap_request())
            return message.swap_request().order_id();
        break;
    default:
        break;
    }
    return std::nullopt;
}

} // namespace kalvren::core::database
