/*
 * Holds the database's driver type, folder and file name, and joins the last two into the path
 * that SqlDatabase::Open() uses.
 */
#include "database/SqlDatabaseConfig.h"

#include "config/Config.h"

#include <QDir>
#include <QSqlDatabase>

namespace kalvren::core::database {

SqlDatabaseConfig::SqlDatabaseConfig(const config::Config& config)
    : database_name(QString::fromStdString(config.GetDatabaseName(std::string()).value_or(std::string())))
{
}

void SqlDatabaseConfig::SetDatabaseType(const QString& type)
{
    // An unknown or differently cased driver name is ignored, and the earlier type stays.
    if (QSqlDatabase::drivers().contains(type, Qt::CaseSensitive))
        database_type = type;
}

void SqlDatabaseConfig::SetDatabasePath(const QString& path)
{
    database_path = QDir::fromNativeSeparators(path);
}

QString SqlDatabaseConfig::GetDatabaseFile() const
{
    return QDir::fromNativeSeparators(database_path + QDir::separator() + database_name);
}

} // namespace kalvren::core::database
