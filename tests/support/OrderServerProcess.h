#pragma once

#include "support/TestCertificate.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

class QProcess;

namespace kalvren::test {

// The order-book server program (kalvren-orderserver) running as a child process on loopback:
// started on a free port with the test process's certificate (made out to another name than the
// host, as clients expect) and its own data folder, and stopped by its process id.
//
// The program is looked for in $KALVREN_ORDER_SERVER, else next to the running program, else
// in ../src/orderserver/ from it (the build tree). Throws std::runtime_error when the program
// is missing, or ends or hangs before it reports its port (support/PeerStart.h).
class OrderServerProcess {
public:
    struct Options {
        bool testnet = true;
        // HOST:PORT of the /metrics endpoint; empty: none.
        QString metrics;
        // Appended to the command line as they are.
        QStringList extraArguments;
        // The server's certificate; empty: the one every server of this test process presents, so
        // that a server on a port an earlier one had is trusted as that one was. A server
        // restarted with the certificate of the one before is that server returning, to clients
        // that pinned it.
        std::shared_ptr<const TestCertificate> certificate;
        // The limit, soft and hard, of the server's open descriptors; 0: the test's own.
        int descriptorLimit = 0;
    };

    OrderServerProcess();
    explicit OrderServerProcess(const Options& options);
    // Stops the server when it still runs.
    ~OrderServerProcess();
    OrderServerProcess(const OrderServerProcess&) = delete;
    OrderServerProcess& operator=(const OrderServerProcess&) = delete;

    quint16 Port() const { return m_port; }
    std::shared_ptr<const TestCertificate> Certificate() const { return m_certificate; }
    // "wss://127.0.0.1:<port>"
    QString Url() const;
    qint64 ProcessId() const { return m_pid; }
    // XDG_DATA_HOME of the server: its statistics database lies below it.
    QString DataDirectory() const { return m_dataDir.path(); }
    // What the program wrote on standard output and standard error so far.
    QString Output() const;
    QString Errors() const;
    // What the server wrote to its log file so far.
    QString Log() const;

    // Sends `signal` (SIGTERM or SIGINT) and waits for the end; the exit code, or -1 when it had
    // to be killed or did not end normally. Later calls return the same code.
    int Stop(int signal = SIGTERM);
    // Sends SIGKILL and waits for the end: the server gets no chance to close anything.
    void Kill();

    static QString ProgramPath();

private:
    std::shared_ptr<const TestCertificate> m_certificate;
    std::unique_ptr<QProcess> m_process;
    QTemporaryDir m_dataDir;
    QTemporaryDir m_outputDir;
    qint64 m_pid = 0;
    quint16 m_port = 0;
    bool m_stopped = false;
    int m_exitCode = -1;
};

} // namespace kalvren::test
