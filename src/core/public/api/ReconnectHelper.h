#pragma once

#include "network/BackOff.h"

#include <QObject>

#include <memory>

class QTimer;

namespace kalvren::core::api {

// Turns a dropped connection into one delayed request to reconnect, counts the attempts and
// gives up after an optional limit. The owner reconnects when asked (Reconnect). By default
// every wait is the reconnect interval; with a back-off the waits grow after each drop that
// follows an attempt, up to its ceiling (core::BackOff), until a connection starts them over.
class ReconnectHelper : public QObject {
    Q_OBJECT

public:
    explicit ReconnectHelper(QObject* parent = nullptr);
    ~ReconnectHelper() override;

    // A negative limit means unlimited.
    void SetMaxReconnectTryCount(int count) { m_maxTryCount = count < 0 ? -1 : count; }
    void SetReconnectEnabled(bool enabled) { m_enabled = enabled; }
    // Every wait is this long; ends a back-off.
    void SetReconnectIntervalMs(int milliseconds);
    // The first wait is `firstMs`, each next one twice as long up to `ceilingMs`, each drawn in
    // its upper half.
    void SetBackOff(int firstMs, int ceilingMs);
    void Reset();
    // The reconnect step with a caller-given delay; a request already armed comes no later than
    // that delay.
    void CheckReconnect(unsigned int delayMs);

    int GetTryCount() const { return m_tryCount; }

signals:
    void Reconnect();
    void StopReconnections();

public slots:
    void OnConnected();
    // Arms a request after the next wait, unless one is armed already.
    void OnDisconnected();
    // The user asked: a request at once, whatever wait was under way.
    void OnReconnect();
    void OnReconnectInternal();

private:
    bool m_enabled = false;
    int m_tryCount = 0;
    int m_maxTryCount = -1;
    int m_intervalMs = 5000;
    // Null without a back-off.
    std::unique_ptr<core::BackOff> m_backOff;
    QTimer* m_timer;
};

} // namespace kalvren::core::api
