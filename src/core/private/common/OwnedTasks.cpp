#include "common/OwnedTasks.h"

namespace kalvren::common {

void OwnedTasks::Close()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->closed = true;
    m_state->idle.wait(lock, [this] { return m_state->running == 0; });
}

OwnedTasks::Running::Running(State& state)
    : m_state(state)
{
    const std::lock_guard<std::mutex> lock(m_state.mutex);
    if (m_state.closed)
        throw Closed();
    ++m_state.running;
}

OwnedTasks::Running::~Running()
{
    const std::lock_guard<std::mutex> lock(m_state.mutex);
    --m_state.running;
    m_state.idle.notify_all();
}

} // namespace kalvren::common
