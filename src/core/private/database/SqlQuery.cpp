/*
 * Wraps QSqlQuery so that a failed prepare or exec is logged with the driver's code and text,
 * while the caller still gets a plain true or false.
 */
#include "database/SqlQuery.h"

#include "common/Log.h"

#include <QSqlError>

namespace kalvren::core::database {

SqlQuery::SqlQuery(const QSqlDatabase& database) : QSqlQuery(database) {}

// QSqlQuery runs a non-empty text right here, without passing through Exec() and its logging.
SqlQuery::SqlQuery(const QString& text, const QSqlDatabase& database) : QSqlQuery(text, database) {}

bool SqlQuery::Prepare(const QString& text)
{
    const bool prepared = prepare(text);
    if (!prepared) {
        KLOG(log::Database, log::error) << "Prepare query error: code " << lastError().nativeErrorCode() << " - "
                                        << lastError().text();
    }
    return prepared;
}

bool SqlQuery::Exec()
{
    const bool executed = exec();
    if (!executed) {
        KLOG(log::Database, log::error) << "Exec query error: code " << lastError().nativeErrorCode() << " - "
                                        << lastError().text();
    }
    return executed;
}

} // namespace kalvren::core::database
