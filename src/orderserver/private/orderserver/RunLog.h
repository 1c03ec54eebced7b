#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstddef>
#include <map>

class QTimer;

namespace kalvren::orderservice {

// Warnings of the server's log for events that can come by the thousand, such as connections
// refused at capacity or closed for one cause: the first event of a run is logged in full as it
// comes, the others of the run are only counted, and their count is logged in one line,
// "<kind>: <count> more in <seconds> s" (the time they came in since the run's line before),
// when the run ends and every `reportMs` while it lasts.
// A run gathers the events of one kind; it ends with End, once no event of its kind came for
// `quietMs` (0: only with End), or when the log is destroyed. Lives on the thread that owns it.
class RunLog : public QObject {
    Q_OBJECT

public:
    static constexpr int kReportMs = 60000;

    explicit RunLog(int quietMs, int reportMs = kReportMs, QObject* parent = nullptr);
    ~RunLog() override;

    // An event of `kind`: logs `line` when it starts a run, else counts it.
    void Note(const QString& kind, const QString& line);
    // Ends the run of `kind`, if one runs, with the count of its events not logged yet.
    void End(const QString& kind);

private:
    struct Run {
        // Events since the run's last line, and the time from that line to the latest of them.
        std::size_t untold = 0;
        qint64 untoldMs = 0;
        QElapsedTimer sinceLine;
        QElapsedTimer sinceEvent;
    };

    void OnCheck();
    static void Tell(const QString& kind, Run& run);

    const int m_quietMs;
    const int m_reportMs;
    QTimer* m_check;
    std::map<QString, Run> m_runs;
};

} // namespace kalvren::orderservice
