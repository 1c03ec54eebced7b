#include "api/ReconnectHelper.h"

#include <QTimer>

namespace kalvren::core::api {

void ReconnectHelper::Reset()
{
    m_tryCount = 0;
    m_pending = 0;
}

void ReconnectHelper::CheckReconnect(unsigned int delayMs)
{
    if (!m_enabled)
        return;
    const int tries = m_tryCount++;
    if (m_maxTryCount != -1 && tries >= m_maxTryCount) {
        emit StopReconnections();
        return;
    }
    // Drops that arrive while a request is armed add no second one.
    if (m_pending == 0)
        QTimer::singleShot(static_cast<int>(delayMs), this, &ReconnectHelper::OnReconnectInternal);
    ++m_pending;
}

void ReconnectHelper::OnConnected()
{
    Reset();
}

void ReconnectHelper::OnDisconnected()
{
    CheckReconnect(static_cast<unsigned int>(std::max(0, m_intervalMs)));
}

void ReconnectHelper::OnReconnect()
{
    CheckReconnect(0);
}

void ReconnectHelper::OnReconnectInternal()
{
    if (!m_enabled || m_pending == 0)
        return;
    m_pending = 0;
    emit Reconnect();
}

} // namespace kalvren::core::api
