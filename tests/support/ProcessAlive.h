#pragma once

#include <QtGlobal>

#include <signal.h>

namespace kalvren::test {

// Whether a process with this id exists; a child that has been waited for does not.
inline bool ProcessAlive(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

} // namespace kalvren::test
