#include "wallet/StoredHistory.h"

#include "common/Log.h"
#include "database/KalvrenDatabase.h"

namespace kalvren::wallet {

std::optional<core::AddressHistory> StoredHistory::Read() const
{
    std::optional<core::AddressHistory> stored;
    if (!core::database::KalvrenDatabase().GetAllTransactionHistory(stored)) {
        KLOG(log::Database, log::error) << "Failed to load all transaction history for model!";
        return std::nullopt;
    }
    return stored;
}

} // namespace kalvren::wallet
