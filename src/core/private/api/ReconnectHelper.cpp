#include "api/ReconnectHelper.h"

#include <QTimer>

#include <algorithm>

namespace kalvren::core::api {

ReconnectHelper::ReconnectHelper(QObject* parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ReconnectHelper::OnReconnectInternal);
}

ReconnectHelper::~ReconnectHelper() = default;

void ReconnectHelper::SetReconnectIntervalMs(int milliseconds)
{
    m_intervalMs = milliseconds;
    m_backOff.reset();
}

void ReconnectHelper::SetBackOff(int firstMs, int ceilingMs)
{
    m_intervalMs = firstMs;
    m_backOff = std::make_unique<core::BackOff>(std::chrono::milliseconds(firstMs), std::chrono::milliseconds(ceilingMs));
}

void ReconnectHelper::Reset()
{
    m_tryCount = 0;
    m_timer->stop();
    if (m_backOff)
        m_backOff->Reset();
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
    if (!m_timer->isActive() || m_timer->remainingTime() > static_cast<int>(delayMs))
        m_timer->start(static_cast<int>(delayMs));
}

void ReconnectHelper::OnConnected()
{
    Reset();
}

void ReconnectHelper::OnDisconnected()
{
    if (m_timer->isActive()) {
        CheckReconnect(static_cast<unsigned int>(m_timer->remainingTime()));
        return;
    }
    const auto wait = m_backOff ? m_backOff->Next() : std::chrono::milliseconds(m_intervalMs);
    CheckReconnect(static_cast<unsigned int>(std::max<std::int64_t>(0, wait.count())));
}

void ReconnectHelper::OnReconnect()
{
    CheckReconnect(0);
}

void ReconnectHelper::OnReconnectInternal()
{
    if (!m_enabled)
        return;
    emit Reconnect();
}

} // namespace kalvren::core::api
