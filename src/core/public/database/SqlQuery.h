#pragma once

#include <QSqlQuery>
#include <QVariant>

namespace kalvren::core::database {

// A Qt query whose preparation and execution log their failures to the database log.
class SqlQuery : public QSqlQuery {
public:
    explicit SqlQuery(const QSqlDatabase& database);
    // Qt runs a non-empty text at once.
    SqlQuery(const QString& text, const QSqlDatabase& database);

    bool Prepare(const QString& text);
    // Runs the prepared statement.
    bool Exec();
};

} // namespace kalvren::core::database
