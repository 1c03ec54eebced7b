#pragma once

#include "accounts/Account.h"

#include <mutex>
#include <vector>

namespace kalvren::test {

// The histories accounts announce with HistoryUpdated, oldest first, whichever thread announces
// them. It must outlive the accounts it watches.
class HistoryAnnouncements {
public:
    void Watch(const core::api::Account& account);
    std::vector<core::AddressHistory> All() const;

private:
    mutable std::mutex m_mutex;
    std::vector<core::AddressHistory> m_announced;
};

} // namespace kalvren::test
