#pragma once

#include <QString>

#include <optional>

// The database file on disk together with the companions SQLite keeps beside it.
namespace kalvren::core::database {

// Limits the file and its "-wal" and "-shm" companions, where present, to the owner: the
// swaps table holds swap secrets.
void RestrictDatabaseFilesToOwner(const QString& file);

// Renames the file and its companions to "<file>.<yyyyMMdd-hhmmss>" with the companions'
// suffixes after it, so the kept copy still opens with its journal. All or nothing: when one
// rename fails the others are undone. The file's new name; nothing when the file is missing or
// a rename failed.
std::optional<QString> MoveDatabaseFilesAside(const QString& file);

// Whether the file is there but SQLite cannot read it as a database (not one, or damaged). A
// database that is only busy or locked is readable.
bool IsUnreadableDatabase(const QString& file);

} // namespace kalvren::core::database
