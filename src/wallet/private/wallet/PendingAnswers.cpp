#include "wallet/PendingAnswers.h"

namespace kalvren::wallet {

PendingAnswers::Admitted PendingAnswers::Admit(
    const QString& peer, const peertopeer::protocol::OrderConfirm& request, Clock::time_point now)
{
    DropExpired(now);
    for (auto& [id, entry] : m_entries) {
        if (entry.peer == peer && entry.request.order_id() == request.order_id()) {
            entry.request = request;
            return { Admission::Joined, id };
        }
    }
    if (m_entries.size() >= kMaxEntries)
        return { Admission::Refused, QUuid() };
    const QUuid id = QUuid::createUuid();
    m_entries.emplace(id, Entry { peer, request, now });
    return { Admission::NewCheck, id };
}

std::optional<PendingAnswers::Entry> PendingAnswers::Take(const QUuid& checkId, Clock::time_point now)
{
    DropExpired(now);
    const auto found = m_entries.find(checkId);
    if (found == m_entries.end())
        return std::nullopt;
    Entry entry = std::move(found->second);
    m_entries.erase(found);
    return entry;
}

void PendingAnswers::DropExpired(Clock::time_point now)
{
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (now - entry->second.since >= kLifetime)
            entry = m_entries.erase(entry);
        else
            ++entry;
    }
}

} // namespace kalvren::wallet
