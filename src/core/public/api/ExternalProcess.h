#pragma once

#include <QProcess>

namespace kalvren::core::api {

// Runs one external program. Only the process this object started is ever stopped: nothing
// is run through a shell and no other running copy of the program is touched.
class ExternalProcess : public QProcess {
    Q_OBJECT

public:
    using QProcess::QProcess;

public slots:
    // Starts the program and arguments set before, unless this object's process still runs.
    void StartProcess(QIODevice::OpenMode mode);
    void StartProcess();
    // Closes the channels and asks the process to terminate.
    void TerminateProcess();
};

} // namespace kalvren::core::api
