#include "wallet/StoredHistory.h"

#include "common/Log.h"
#include "database/KalvrenDatabase.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace kalvren::wallet {

std::optional<core::AddressHistory> StoredHistory::Read() const
{
    const core::database::KalvrenDatabase database;
    std::optional<core::AddressHistory> stored;
    if (!database.GetAllTransactionHistory(stored)) {
        KLOG(log::Database, log::error) << "Failed to load all transaction history for model!";
        return std::nullopt;
    }
    // Rows stored before replaced transactions left the history, until a pass takes them out.
    std::set<std::string> superseded;
    if (!database.GetSupersededTransactionHashes(superseded)) {
        KLOG(log::Database, log::error) << "Failed to find the replaced transactions of the history";
    }
    stored->erase(std::remove_if(stored->begin(), stored->end(),
                      [&superseded](const core::AddressHistoryEntry& entry) { return superseded.count(entry.tx_hash) != 0; }),
        stored->end());
    // Token calls stored before they were marked; the history passes start after them.
    std::map<std::string, std::string> markers;
    if (!database.GetTokenCallMarkers(markers)) {
        KLOG(log::Database, log::error) << "Failed to find the token calls of the history";
    }
    for (core::AddressHistoryEntry& entry : *stored) {
        const auto marker = markers.find(entry.tx_hash);
        if (entry.direction && marker != markers.end())
            core::MarkTokenCall(entry, marker->second);
    }
    return stored;
}

} // namespace kalvren::wallet
