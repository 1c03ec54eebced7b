#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>

class QSocketNotifier;

namespace kalvren::orderservice {

class RunLog;

// Accepts the connections of a listening socket and hands each one on, as it is, before any byte
// is read. Every accepted socket is counted in `openSockets`, which whoever closes it lowers.
//
// It never waits on a connection it cannot take. A connection that arrives while `capacity`
// sockets are open is closed as it is accepted. When the system has no descriptor for a
// connection (EMFILE, ENFILE), a spare descriptor kept for this is given up so that the waiting
// connections can be accepted and closed, and accepting pauses, retried after a growing delay,
// until a descriptor has freed. Either way its clients read the close at once, and each run
// of refusals is logged with its count in `runs`, those at capacity as kRefusedAtCapacity. Lives
// on the thread that owns it, as `runs` does.
class Acceptor : public QObject {
    Q_OBJECT

public:
    static constexpr int kFirstRetryMs = 50;
    static constexpr int kLastRetryMs = 1000;
    // The kind, in a RunLog, of the connections refused because the server holds all it may.
    static constexpr const char* kRefusedAtCapacity = "Connections refused at capacity";

    Acceptor(std::atomic<std::size_t>& openSockets, std::size_t capacity, std::function<void(int)> take,
        RunLog& runs, QObject* parent = nullptr);
    ~Acceptor() override;

    // Listens (see OpenListeningSocket); nothing on success, else why not.
    std::optional<QString> Listen(const QHostAddress& address, quint16 port);
    void Close();
    // The port it listens on; 0 while not listening.
    quint16 Port() const;
    // Accepts what waits, as far as it may; the event loop calls it whenever connections wait.
    void AcceptPending();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // Gives the spare descriptor up to accept and close what waits, then pauses.
    void ShedWithoutDescriptors(int error);
    void RefuseOverCapacity(int descriptor);
    void Pause();
    void Resume();

    std::atomic<std::size_t>& m_openSockets;
    std::size_t m_capacity;
    std::function<void(int)> m_take;
    int m_descriptor = -1;
    int m_spare = -1;
    QSocketNotifier* m_notifier = nullptr;
    int m_retryTimer = 0;
    int m_retryMs = kFirstRetryMs;
    RunLog& m_runs;
    // Accepting waits for descriptors to free.
    bool m_outOfDescriptors = false;
};

} // namespace kalvren::orderservice
