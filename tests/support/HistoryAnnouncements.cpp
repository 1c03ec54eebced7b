/*
 * Gathers the histories that watched accounts emit into one mutex-guarded list; the direct
 * connection appends on the emitting thread, without needing an event loop, and readers get a
 * copy.
 */
#include "support/HistoryAnnouncements.h"

namespace kalvren::test {

void HistoryAnnouncements::Watch(const core::api::Account& account)
{
    QObject::connect(
        &account, &core::api::Account::HistoryUpdated, &account,
        [this](const core::AddressHistory& history) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_announced.push_back(history);
        },
        Qt::DirectConnection);
}

std::vector<core::AddressHistory> HistoryAnnouncements::All() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_announced;
}

} // namespace kalvren::test
