#include "orderserver/RunLog.h"

#include "common/Log.h"

#include <QTimer>

#include <algorithm>

namespace kalvren::orderservice {
namespace {

constexpr auto kRunLog = log::OrderServiceServer;

} // namespace

RunLog::RunLog(int quietMs, int reportMs, QObject* parent)
    : QObject(parent), m_quietMs(quietMs), m_reportMs(reportMs), m_check(new QTimer(this))
{
    // A run's count is told at most one check late.
    m_check->setInterval(m_quietMs > 0 ? std::min(m_quietMs, m_reportMs) : m_reportMs);
    connect(m_check, &QTimer::timeout, this, &RunLog::OnCheck);
}

RunLog::~RunLog()
{
    for (auto& [kind, run] : m_runs)
        Tell(kind, run);
}

void RunLog::Note(const QString& kind, const QString& line)
{
    const auto [found, started] = m_runs.try_emplace(kind);
    Run& run = found->second;
    run.sinceEvent.start();
    if (!started) {
        ++run.untold;
        run.untoldMs = run.sinceLine.elapsed();
        return;
    }
    run.sinceLine.start();
    KLOG(kRunLog, log::warning) << line;
    if (!m_check->isActive())
        m_check->start();
}

void RunLog::End(const QString& kind)
{
    const auto found = m_runs.find(kind);
    if (found == m_runs.end())
        return;
    Tell(kind, found->second);
    m_runs.erase(found);
}

void RunLog::OnCheck()
{
    for (auto run = m_runs.begin(); run != m_runs.end();) {
        if (m_quietMs > 0 && run->second.sinceEvent.hasExpired(m_quietMs)) {
            Tell(run->first, run->second);
            run = m_runs.erase(run);
            continue;
        }
        if (run->second.sinceLine.hasExpired(m_reportMs))
            Tell(run->first, run->second);
        ++run;
    }
    if (m_runs.empty())
        m_check->stop();
}

void RunLog::Tell(const QString& kind, Run& run)
{
    if (run.untold > 0) {
        KLOG(kRunLog, log::warning) << kind << ": " << run.untold << " more in "
                                    << QString::number(static_cast<double>(run.untoldMs) / 1000.0, 'f', 1) << " s";
    }
    run.untold = 0;
    run.untoldMs = 0;
    run.sinceLine.start();
}

} // namespace kalvren::orderservice
