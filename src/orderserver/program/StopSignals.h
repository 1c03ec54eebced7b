#pragma once

#include <QObject>

class QSocketNotifier;

namespace kalvren::orderserver {

// Turns SIGINT and SIGTERM into the Received signal on the event loop, so that a stop runs
// the usual destructors (the statistics are stored) instead of ending the process mid-way.
// One instance per process.
class StopSignals : public QObject {
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

signals:
    void Received();

private:
    void OnReadable();

    QSocketNotifier* m_notifier;
};

} // namespace kalvren::orderserver
