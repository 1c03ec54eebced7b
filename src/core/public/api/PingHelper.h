#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>

namespace kalvren::core::api {

// Ticks at a fixed interval, asks its owner for a ping on each tick, and reports when a set
// number of ticks in a row passed without a good answer. The owner sends the pings and tells
// the helper how each answer went (OnPong). A tick that comes more than half an interval late
// shows that this process was too busy to read the answer: its missing answer is not counted.
// A patient helper waits for each ping's answer however long it takes: a tick that finds it
// unanswered counts nothing and asks for no other ping; the owner's transport ends the wait with
// a failed answer at its own deadline, so that a slow link is not a failing one.
class PingHelper : public QObject {
    Q_OBJECT

public:
    enum class State : std::int32_t { Idle = 0, Sent = 1, Good = 2, Bad = 3 };

    explicit PingHelper(QObject* parent = nullptr);

    void SetPingIntervalMs(unsigned int milliseconds);
    unsigned int GetPingIntervalMs() const;
    void SetMaxPingFailedCount(unsigned int count);
    void SetPatient(bool patient) { m_patient = patient; }

    void Start();
    void Stop();
    // Clears the state and counts; a running timer starts its interval afresh.
    void Reset();

    State GetState() const { return m_state; }
    std::uint32_t GetSentCount() const { return m_sentCount; }

signals:
    void Ping();
    void PingFailed(int count);

public slots:
    void OnPong(bool ok);
    void OnPingTimerTimeout();

private:
    void CountFailure();

    State m_state = State::Idle;
    std::uint32_t m_sentCount = 0;
    std::uint32_t m_failedCount = 0;
    std::uint32_t m_maxFailedCount = 1;
    bool m_patient = false;
    QTimer* m_timer;
    // Since the latest tick.
    QElapsedTimer m_sinceTick;
};

} // namespace kalvren::core::api
