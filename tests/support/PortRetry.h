#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace kalvren::test {

// A test peer could not listen: another process had taken its port.
class PortTakenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether a peer's output says that the port it was to listen on was in use (node's
// "EADDRINUSE", the system's "Address already in use").
bool TellsPortTaken(const QByteArray& output);

// Where a peer that must be told its port before it starts is to listen.
using PortSource = std::function<quint16()>;

// Starts a peer with `start(port)` on a port from `ports`. A port free when picked may be taken
// by another test before the peer binds it: when `start` throws PortTakenError, the next port
// from `ports` is tried, a few times. Returns the port the peer listens on; rethrows the last
// error, and any other error at once.
quint16 StartOnFreePort(const std::function<void(quint16)>& start, const PortSource& ports);

// Starts a peer again on the port it had, which another test may have taken while the peer was
// away: `start` is tried again while it throws PortTakenError, until `patience` runs out; then
// the error is rethrown. Any other error is rethrown at once.
void RestartOnItsPort(const std::function<void()>& start, std::chrono::milliseconds patience);

} // namespace kalvren::test
