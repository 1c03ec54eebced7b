#pragma once

#include <QString>

namespace kalvren::config {
class Config;
}

namespace kalvren::core::database {

// Where every database connection of the process goes: the Qt SQL driver, and the file's
// directory and name.
struct SqlDatabaseConfig {
    SqlDatabaseConfig() = default;
    // The SQLite driver and the current network section's "database-name"; no directory.
    explicit SqlDatabaseConfig(const config::Config& config);

    // Takes the driver only when Qt lists it; any other name is ignored.
    void SetDatabaseType(const QString& type);
    // Stored with forward slashes.
    void SetDatabasePath(const QString& path);

    // The database file: directory, separator and name, with forward slashes.
    QString GetDatabaseFile() const;

    QString database_type = "QSQLITE";
    QString database_name;
    QString database_path;
};

} // namespace kalvren::core::database
