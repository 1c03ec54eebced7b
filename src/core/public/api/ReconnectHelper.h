#pragma once

#include <QObject>

namespace kalvren::core::api {

// Turns a dropped connection into one delayed request to reconnect, counts the attempts and
// gives up after an optional limit. The owner reconnects when asked (Reconnect).
class ReconnectHelper : public QObject {
    Q_OBJECT

public:
    explicit ReconnectHelper(QObject* parent = nullptr) : QObject(parent) {}

    // A negative limit means unlimited.
    void SetMaxReconnectTryCount(int count) { m_maxTryCount = count < 0 ? -1 : count; }
    void SetReconnectEnabled(bool enabled) { m_enabled = enabled; }
    void SetReconnectIntervalMs(int milliseconds) { m_intervalMs = milliseconds; }
    void Reset();
    // The reconnect step with a caller-given delay.
    void CheckReconnect(unsigned int delayMs);

    int GetTryCount() const { return m_tryCount; }

signals:
    void Reconnect();
    void StopReconnections();

public slots:
    void OnConnected();
    void OnDisconnected();
    void OnReconnect();
    void OnReconnectInternal();

private:
    bool m_enabled = false;
    int m_tryCount = 0;
    int m_maxTryCount = -1;
    int m_intervalMs = 5000;
    int m_pending = 0;
};

} // namespace kalvren::core::api
