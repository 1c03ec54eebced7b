#pragma once

#include <QObject>

#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace kalvren {

// Turns the stop signals given (SIGINT, SIGTERM, ...) into the Received signal on the event
// loop, so that a stop runs the program's own way out (the usual destructors, a pause of what
// runs) instead of ending the process mid-way. The handler only writes a byte into a socket
// pair, which is all a handler may safely do; the byte is read on the thread that made the
// object. While it lives the signals given are handled so; the destructor gives them their
// default handling back.
//
// One instance per process, made on a thread with an event loop. Throws std::runtime_error when
// no socket pair can be made.
class StopSignals : public QObject {
    Q_OBJECT

public:
    StopSignals(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~StopSignals() override;

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

signals:
    // One of the signals arrived; once per signal delivered.
    void Received();

private:
    void OnReadable();

    const std::vector<int> m_signalNumbers;
    QSocketNotifier* m_notifier;
};

} // namespace kalvren
