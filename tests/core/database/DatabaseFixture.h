#pragma once

#include "database/KalvrenDatabase.h"
#include "database/SqlDatabase.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <vector>

namespace kalvren::test {

// Statements and reads on a database file through a connection of the test's own, opened and
// removed for each call, so the code under test never shares it.
inline std::vector<QVariantList> RunSql(const QString& file, const QStringList& statements)
{
    std::vector<QVariantList> rows;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "test-inspection");
        database.setDatabaseName(file);
        EXPECT_TRUE(database.open());
        for (const QString& statement : statements) {
            QSqlQuery query(database);
            EXPECT_TRUE(query.exec(statement)) << statement.toStdString();
            while (query.next()) {
                QVariantList row;
                for (int column = 0; column < query.record().count(); ++column)
                    row.append(query.value(column));
                rows.push_back(row);
            }
        }
        database.close();
    }
    QSqlDatabase::removeDatabase("test-inspection");
    return rows;
}

// A fresh database with every table in its own temporary folder, installed for the process.
class DatabaseFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        core::database::SqlDatabaseConfig config;
        config.database_name = "swaps-testnet.db";
        config.SetDatabasePath(dir_.path());
        ASSERT_TRUE(core::database::KalvrenDatabase::CreateDatabase(config));
        ASSERT_TRUE(core::database::KalvrenDatabase::CreateOrUpdateTables());
        core::database::SqlDatabase::Remove();
    }

    void TearDown() override
    {
        core::database::SqlDatabase::Remove();
        core::database::SqlDatabase::SetDatabaseConfig({});
    }

    QString File() const { return dir_.filePath("swaps-testnet.db"); }
    std::vector<QVariantList> Sql(const QString& statement) const { return RunSql(File(), { statement }); }
    qlonglong Count(const QString& table) const { return Sql("SELECT COUNT(*) FROM " + table + ";").at(0).at(0).toLongLong(); }

    QTemporaryDir dir_;
    core::database::KalvrenDatabase db_;
};

} // namespace kalvren::test
