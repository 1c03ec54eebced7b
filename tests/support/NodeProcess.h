#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace kalvren::test {

// The options every test peer's node runs with, before its script: V8 without its background
// threads. A peer spends most of its CPU time starting up, and V8's threads add a third to that
// in compiling and collecting beside the main thread; a test run starts hundreds of peers on a
// machine whose cores the tests already keep busy.
QStringList NodeRuntimeOptions();

// A test peer from testpeers/ (a Node.js script, or a program a package ships) run as a child process, its output in a log file. It is
// killed by its own process id when this object goes, or when it fails to become ready.
class NodeProcess {
public:
    // Starts `node <testpeers/script> arguments…`; throws when node or the script is missing.
    NodeProcess(const QString& name, const QString& script, const QStringList& arguments, const QString& logPath);
    // Starts the program testpeers/`program` itself, a peer that its package ships built.
    struct Program {
        QString path;
    };
    NodeProcess(const QString& name, const Program& program, const QStringList& arguments, const QString& logPath);
    ~NodeProcess();

    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    // Asks `ready` every 25 ms while the process runs, as a starting peer is waited for
    // (support/PeerStart.h); throws with the log's last lines when the process ends first or
    // hangs: PortTakenError (support/PortRetry.h) when it ended because its port was in use,
    // std::runtime_error otherwise.
    void WaitUntilReady(const std::function<bool()>& ready);

private:
    void Start(const QString& program, const QStringList& arguments);
    void Kill();

    QString m_name;
    QString m_logPath;
    QProcess m_process;
};

} // namespace kalvren::test
