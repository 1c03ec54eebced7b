#pragma once

#include <QCoreApplication>

namespace kalvren::bench {

// The one `T` of a benchmark run, made (by its default constructor) at the first call on the
// GUI thread, and deleted with the application object, before Qt is torn down: what it holds
// (widgets, sockets, child processes) needs Qt to end.
template <typename T> T& OncePerRun()
{
    static T* instance = nullptr;
    if (instance == nullptr) {
        instance = new T;
        qAddPostRoutine([] { delete instance; });
    }
    return *instance;
}

} // namespace kalvren::bench
