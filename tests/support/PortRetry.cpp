/*
 * Retries a peer's start while it fails with PortTakenError, either on a new port each time or on
 * the same one after a pause.
 */
#include "support/PortRetry.h"

#include <QThread>

namespace kalvren::test {
namespace {

constexpr int kFreePortAttempts = 5;
constexpr int kPortTakenPauseMs = 200;

} // namespace

bool TellsPortTaken(const QByteArray& output)
{
    return output.contains("EADDRINUSE") || output.contains("Address already in use");
}

quint16 StartOnFreePort(const std::function<void(quint16)>& start, const PortSource& ports)
{
    for (int attempt = 1;; ++attempt) {
        const quint16 port = ports();
        try {
            start(port);
            return port;
        } catch (const PortTakenError&) {
            // Ports are asked for at most five times; the fifth failure goes to the caller.
            if (attempt == kFreePortAttempts)
                throw;
        }
    }
}

void RestartOnItsPort(const std::function<void()>& start, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        try {
            start();
            return;
        } catch (const PortTakenError&) {
            // Checked only after a failed try, so start() runs at least once, even with a patience
            // of zero.
            if (std::chrono::steady_clock::now() >= deadline)
                throw;
        }
        QThread::msleep(kPortTakenPauseMs);
    }
}

} // namespace kalvren::test
