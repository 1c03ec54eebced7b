#pragma once

#include "electrum/ElectrumObserver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <future>
#include <stdexcept>

// Electrum work from the benchmark's own thread, whose event loop the observer's socket needs.
namespace kalvren::bench {

// Runs `work` on a thread of its own while this thread's event loop turns; its result, or what
// it threw. The loop ends the moment the work does.
template <typename Work> auto OnWorker(Work work)
{
    QEventLoop loop;
    auto result = std::async(std::launch::async, [&] {
        const auto quit = qScopeGuard([&] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
        return work();
    });
    loop.exec();
    return result.get();
}

// Starts the observer and turns this thread's event loop until it is connected; throws
// std::runtime_error when it is not within a minute.
inline void StartConnected(electrum::ElectrumObserver& observer)
{
    constexpr qint64 kConnectWaitMs = 60000;
    observer.Start();
    QElapsedTimer waited;
    waited.start();
    while (observer.GetConnectionState() != core::api::INetworkService::ConnectionState::Connected) {
        if (waited.hasExpired(kConnectWaitMs))
            throw std::runtime_error("the observer did not connect");
        QEventLoop loop;
        QObject::connect(&observer, &electrum::ElectrumObserver::Connected, &loop, &QEventLoop::quit);
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

} // namespace kalvren::bench
