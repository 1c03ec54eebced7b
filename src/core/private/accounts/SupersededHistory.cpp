#include "accounts/SupersededHistory.h"

#include "common/Log.h"
#include "database/KalvrenDatabase.h"

#include <algorithm>
#include <set>
#include <string>

namespace kalvren {

QStringList DropSupersededHistory(core::AddressHistory& history)
{
    const core::database::KalvrenDatabase database;
    std::set<std::string> superseded;
    if (!database.GetSupersededTransactionHashes(superseded) || !database.DeleteTransactionHistory(superseded)) {
        KLOG(log::Database, log::error) << "Failed to take replaced transactions out of the history";
        return {};
    }
    history.erase(std::remove_if(history.begin(), history.end(),
                      [&superseded](const core::AddressHistoryEntry& entry) { return superseded.count(entry.tx_hash) != 0; }),
        history.end());
    QStringList dropped;
    for (const std::string& hash : superseded) {
        KLOG(log::Database, log::info) << "Transaction " << hash << " left the history: another spend replaced it";
        dropped << QString::fromStdString(hash);
    }
    return dropped;
}

} // namespace kalvren
