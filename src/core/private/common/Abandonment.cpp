#include "common/Abandonment.h"

#include <utility>

namespace kalvren::common {
namespace {

thread_local std::shared_ptr<Abandonment> tMark;

} // namespace

void Abandonment::Abandon()
{
    // The lock is held while the waits end: a watch that ends meanwhile waits for it, so no
    // give-up runs on a wait that is gone.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_abandoned = true;
    for (auto& [id, giveUp] : std::exchange(m_waits, {}))
        giveUp();
}

bool Abandonment::IsAbandoned() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_abandoned;
}

std::shared_ptr<Abandonment> Abandonment::OfThisThread() { return tMark; }

Abandonment::Scope::Scope(std::shared_ptr<Abandonment> mark)
    : m_previous(std::exchange(tMark, std::move(mark)))
{
}

Abandonment::Scope::~Scope() { tMark = std::move(m_previous); }

Abandonment::Watch::Watch(std::function<void()> giveUp)
    : m_mark(tMark)
{
    if (!m_mark)
        return;
    std::lock_guard<std::mutex> lock(m_mark->m_mutex);
    if (m_mark->m_abandoned) {
        m_refused = true;
        return;
    }
    m_id = m_mark->m_nextId++;
    m_mark->m_waits.emplace(m_id, std::move(giveUp));
}

Abandonment::Watch::~Watch()
{
    if (!m_mark || m_refused)
        return;
    std::lock_guard<std::mutex> lock(m_mark->m_mutex);
    m_mark->m_waits.erase(m_id);
}

} // namespace kalvren::common
