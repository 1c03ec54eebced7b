#pragma once

#include "database/SqlDatabaseConfig.h"
#include "orderservice/Order.h"
#include "orderserver/StatState.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace kalvren::core::database {
class SqlDatabase;
class SqlQuery;
} // namespace kalvren::core::database

namespace kalvren::orderservice::database {

// The order-book server's statistics store: "orderservice-stats.db" in the network's folder of
// the data directory, with the stored totals (stat_state) and a log of every reported client
// connection, order action and swap action. It installs its configuration as the process's
// database configuration, so a process that runs it uses no other database.
//
// Call it from one thread: CheckDatabaseExists, CreateDatabase when missing, OpenConnection;
// then reads and writes on the connection it opened (each in its own transaction, rolled back
// on any failure, unless InOneTransaction runs them); CloseConnection at the end. Results are false on failure, with the reason
// in the database log.
class OrderServiceDataBase {
public:
    explicit OrderServiceDataBase(bool testnet);
    // Drops the calling thread's connection.
    ~OrderServiceDataBase();
    OrderServiceDataBase(const OrderServiceDataBase&) = delete;
    OrderServiceDataBase& operator=(const OrderServiceDataBase&) = delete;

    core::database::SqlDatabaseConfig GetDatabaseConfig() const;

    bool CheckDatabaseExists() const;
    // Creates the folder, the file and the four tables.
    bool CreateDatabase() const;
    // Drops and creates the four tables in one transaction.
    bool CreateDatabaseSchemas() const;
    // Drops the calling thread's connection and deletes the file with its journal companions.
    bool RemoveDatabase() const;

    // Installs the configuration and opens the calling thread's connection, which stays open.
    bool OpenConnection() const;
    void CloseConnection() const;

    // Runs `writes`, calls of the methods below, in one transaction: one sync to disk for all of
    // them. A write that fails is left out and the others stay. False when the transaction could
    // not be opened or committed; nothing is then stored.
    bool InOneTransaction(const std::function<void()>& writes) const;

    // The first write of an id inserts the record, later ones replace it.
    bool AddUpdateStatState(int id, const StatState& state) const;
    // Sets `result` to the stored totals; no record, or one that is not JSON, leaves it as it
    // was and is no failure.
    bool GetStatState(int id, std::optional<StatState>& result) const;

    bool AddClientConnectionAction(const QDateTime& time, const QUuid& client, const QString& action) const;
    // maker: the maker's network identity; taker: the taker's, or "null" without a taker;
    // maker currency and volume from the first side, taker currency and volume from the second.
    bool AddOrderAction(const QDateTime& time, const order::Order& order, const QString& action) const;
    bool AddSwapAction(const QDateTime& time, const order::Order& order, const QString& action) const;
    // One row per order, each in its own transaction; the first failure stops the list and the
    // rows before it stay.
    bool AddOrdersAction(const QDateTime& time, const order::Orders& orders, const QString& action) const;
    bool AddSwapsAction(const QDateTime& time, const order::Orders& orders, const QString& action) const;

private:
    // One operation in its own transaction, or in the running one of InOneTransaction.
    bool InTransaction(const std::function<bool(core::database::SqlDatabase&)>& work) const;
    bool InsertRow(const QString& statement, const std::function<void(core::database::SqlQuery&)>& bind) const;

    bool m_testnet;
    // Inside InOneTransaction.
    mutable bool m_batching = false;
};

} // namespace kalvren::orderservice::database
