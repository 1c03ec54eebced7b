#pragma once

#include "support/BcoinRegtest.h"
#include "support/TestCertificate.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

namespace kalvren::test {

// The test Electrum server (testpeers/electrum-server.js) over a bcoin regtest node: TLS on
// a free 127.0.0.1 port, with a self-signed certificate made here whose name is not the host
// name. Start returns once the server has indexed the node's chain and listens; the process is
// killed by its id in Kill and in the destructor. Throws std::runtime_error when it fails.
class ElectrumServer {
public:
    // bcoin's regtest has no fee estimate: with `feeRate` (whole coins per kilobyte, e.g.
    // "0.0001") the server answers every estimate with that fixed rate instead of the node's.
    explicit ElectrumServer(const BcoinRegtest& node, const QString& feeRate = QString());
    ~ElectrumServer();
    ElectrumServer(const ElectrumServer&) = delete;
    ElectrumServer& operator=(const ElectrumServer&) = delete;

    // The address as the configuration names it ("ssl://127.0.0.1:<port>").
    QUrl Address() const;
    quint16 Port() const { return m_port; }

    // Starts the server (again), on the same port.
    void Start();
    void Kill();

private:
    const BcoinRegtest& m_node;
    const QString m_feeRate;
    TestCertificate m_certificate;
    QTemporaryDir m_logDir;
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace kalvren::test
