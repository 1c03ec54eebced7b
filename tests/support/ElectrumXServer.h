#pragma once

#include "support/BcoinRegtest.h"
#include "support/TestCertificate.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <ostream>

namespace kalvren::test {

// One ElectrumX of ../shared/electrumx, and the protocol it agrees with the wallet, which offers
// 1.4 to 1.6: 1.18 agrees 1.4.3 (headers as one hex), 1.20 agrees 1.6 (headers as a list).
struct ElectrumXVersion {
    const char* name;
    const char* protocol;
};

inline constexpr ElectrumXVersion kElectrumXVersions[] = { { "1.18", "1.4.3" }, { "1.20", "1.6" } };

// "ElectrumX118"…, for test names.
std::string VersionTestName(const ElectrumXVersion& version);
inline void PrintTo(const ElectrumXVersion& version, std::ostream* out) { *out << "ElectrumX " << version.name; }

// The folder of the ElectrumX versions beside the project (../shared/electrumx from its root);
// empty when it is not there.
QString ElectrumXFolder();

// A real ElectrumX over a bcoin regtest node: bcoin-shim.py between them (bcoin's RPC as
// ElectrumX expects Bitcoin Core's) and one ElectrumX version with TLS, on free 127.0.0.1 ports,
// its database and a self-signed certificate in scratch folders of the fixture's own; nothing is
// written into the ElectrumX folder. The constructor returns once ElectrumX listens (it opens its
// ports only once it has indexed the node's chain) and reports the node's tip; both processes are
// stopped by their process ids in the destructor. Throws std::runtime_error when one does not
// come up. The main thread's.
class ElectrumXServer {
public:
    ElectrumXServer(BcoinRegtest& node, const ElectrumXVersion& version);
    ~ElectrumXServer();
    ElectrumXServer(const ElectrumXServer&) = delete;
    ElectrumXServer& operator=(const ElectrumXServer&) = delete;

    // The TLS address as the configuration names it ("ssl://127.0.0.1:<port>").
    QUrl Address() const;

    // Waits until "blockchain.headers.subscribe" reports the node's tip as it is now: ElectrumX
    // polls its node, so what it answers right after a block can be the block before's. Whether
    // it did within `timeout`.
    bool AwaitNodeTip(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // The last lines ElectrumX and the shim wrote, for the message of a failed test.
    std::string LogTail() const;

private:
    // Starts `program` with `arguments`, its standard error into `log`, and waits until its
    // standard output holds `ready`; throws with its log otherwise.
    void StartAndAwait(QProcess& process, const QString& program, const QStringList& arguments, const QString& log,
        const QByteArray& ready);
    static void Stop(QProcess& process);

    BcoinRegtest& m_node;
    QTemporaryDir m_scratch;
    TestCertificate m_certificate;
    QProcess m_shim;
    QProcess m_electrumx;
    quint16 m_tcpPort = 0;
    quint16 m_sslPort = 0;
};

} // namespace kalvren::test
