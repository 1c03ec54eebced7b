#pragma once

#include "history/AddressHistoryEntry.h"

#include <optional>

namespace kalvren::wallet {

// The transaction history of every account as the local database keeps it; nothing when it
// could not be read (logged). Any thread: it uses the calling thread's connection.
std::optional<core::AddressHistory> ReadStoredHistory();

} // namespace kalvren::wallet
