/*
 * Keeps requests by id without owning them, so an entry can outlive its request. The methods share
 * one mutex and treat an expired entry as absent.
 */
#include "network/PendingRequests.h"

namespace kalvren::core {

void PendingRequests::Add(const std::shared_ptr<INetworkMessage>& request)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Expired entries are swept here, so requests that ended without Remove don't pile up.
    for (auto entry = m_requests.begin(); entry != m_requests.end();)
        entry = entry->second.expired() ? m_requests.erase(entry) : std::next(entry);
    m_requests.emplace(request->GetId(), request);
}

void PendingRequests::Remove(const QUuid& id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.erase(id);
}

// Looks up and removes under one lock, so of two callers with the same id only one gets the
// request. Null means an unknown id or a request that has since gone.
std::shared_ptr<INetworkMessage> PendingRequests::Take(const QUuid& id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_requests.find(id);
    if (entry == m_requests.end())
        return nullptr;
    auto request = entry->second.lock();
    m_requests.erase(entry);
    return request;
}

std::vector<std::shared_ptr<INetworkMessage>> PendingRequests::TakeAll()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<INetworkMessage>> living;
    for (const auto& entry : m_requests) {
        if (auto request = entry.second.lock())
            living.push_back(std::move(request));
    }
    m_requests.clear();
    return living;
}

std::size_t PendingRequests::Count() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t count = 0;
    for (const auto& entry : m_requests)
        count += entry.second.expired() ? 0 : 1;
    return count;
}

} // namespace kalvren::core
