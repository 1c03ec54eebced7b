#pragma once

#include "history/AddressHistoryEntry.h"

#include <optional>

namespace kalvren::wallet {

// The transaction history of every account as the local database keeps it, for the history
// table; the wallet hands out its own (WalletInterface::GetStoredHistory). Any thread: each
// read uses the calling thread's connection.
class StoredHistory {
public:
    // Nothing when it could not be read (logged). The entries of transactions that no block can
    // take any more (KalvrenDatabase::GetSupersededTransactionHashes) are left out; the sent
    // entries of token approvals and transfers carry their marker, stored with it or not.
    std::optional<core::AddressHistory> Read() const;
};

} // namespace kalvren::wallet
