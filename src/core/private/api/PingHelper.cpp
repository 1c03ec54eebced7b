#include "api/PingHelper.h"

namespace kalvren::core::api {

PingHelper::PingHelper(QObject* parent) : QObject(parent), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &PingHelper::OnPingTimerTimeout);
}

void PingHelper::SetPingIntervalMs(unsigned int milliseconds)
{
    m_timer->setInterval(static_cast<int>(milliseconds));
}

unsigned int PingHelper::GetPingIntervalMs() const
{
    return static_cast<unsigned int>(m_timer->interval());
}

void PingHelper::SetMaxPingFailedCount(unsigned int count)
{
    m_maxFailedCount = count;
}

void PingHelper::Start()
{
    m_sinceTick.invalidate();
    m_timer->start();
}

void PingHelper::Stop()
{
    m_timer->stop();
}

void PingHelper::Reset()
{
    m_state = State::Idle;
    m_sentCount = 0;
    m_failedCount = 0;
    m_sinceTick.invalidate();
    if (m_timer->isActive()) {
        m_timer->stop();
        m_timer->start();
    }
}

void PingHelper::OnPong(bool ok)
{
    if (!m_timer->isActive())
        return;
    m_state = ok ? State::Good : State::Bad;
}

void PingHelper::CountFailure()
{
    if (++m_failedCount >= m_maxFailedCount) {
        emit PingFailed(static_cast<int>(m_failedCount));
        m_failedCount = 0;
    }
}

void PingHelper::OnPingTimerTimeout()
{
    // A tick queued before Stop.
    if (!m_timer->isActive())
        return;
    const qint64 intervalMs = m_timer->interval();
    const bool late = m_sinceTick.isValid() && m_sinceTick.elapsed() > intervalMs + intervalMs / 2;
    m_sinceTick.start();
    switch (m_state) {
    case State::Idle: m_state = State::Sent; break;
    case State::Sent:
        if (m_patient)
            return;
        if (!late)
            CountFailure();
        break;
    case State::Good:
        m_failedCount = 0;
        m_state = State::Sent;
        break;
    case State::Bad:
        CountFailure();
        m_state = State::Sent;
        break;
    }
    ++m_sentCount;
    emit Ping();
}

} // namespace kalvren::core::api
