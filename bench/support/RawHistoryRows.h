#pragma once

#include "history/AddressHistoryEntry.h"

#include <sqlite3.h>

#include <string>
#include <vector>

// History rows read directly through SQLite, for the raw baselines.
namespace kalvren::bench {

// The history columns in the order the database's own reads select them.
inline constexpr const char* kRawHistorySelect
    = "SELECT tx_hash, amount, currency_name, direction, `from`, `to`, timestamp, mined FROM transactions_history";

// The column's text; empty for NULL.
inline std::string ColumnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// The current row of a kRawHistorySelect statement; each address list holds one address.
inline core::AddressHistoryEntry RawHistoryRow(sqlite3_stmt* statement)
{
    core::AddressHistoryEntry entry;
    entry.tx_hash = ColumnText(statement, 0);
    entry.amount = ColumnText(statement, 1);
    entry.currency_name = ColumnText(statement, 2);
    entry.direction = sqlite3_column_int(statement, 3) != 0;
    entry.from = std::vector<std::string> { ColumnText(statement, 4) };
    if (sqlite3_column_type(statement, 5) != SQLITE_NULL)
        entry.to = std::vector<std::string> { ColumnText(statement, 5) };
    entry.timestamp = sqlite3_column_int64(statement, 6);
    entry.mined = sqlite3_column_int(statement, 7) != 0;
    return entry;
}

} // namespace kalvren::bench
