#include "api/ExternalProcess.h"

namespace kalvren::core::api {

void ExternalProcess::StartProcess(QIODevice::OpenMode mode)
{
    if (state() != QProcess::NotRunning)
        return;
    start(mode);
}

void ExternalProcess::StartProcess()
{
    StartProcess(QIODevice::ReadWrite);
}

void ExternalProcess::TerminateProcess()
{
    closeReadChannel(QProcess::StandardOutput);
    closeReadChannel(QProcess::StandardError);
    closeWriteChannel();
    terminate();
}

} // namespace kalvren::core::api
