#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <vector>

namespace kalvren::test {

// The installed tor program, or empty when there is none.
QString InstalledTorProgram();

// A Tor network of its own on 127.0.0.1: three directory authorities, whose keys tor-gencert
// makes when the network starts, and three more relays, all run with TestingTorNetwork and with
// only these authorities to ask, so no node contacts anything beyond loopback. Clients join it
// with ClientConfiguration. The network starts its nodes as processes of its own and stops
// exactly those, by their process ids, when it goes.
class PrivateTorNetwork {
public:
    PrivateTorNetwork();
    ~PrivateTorNetwork();
    PrivateTorNetwork(const PrivateTorNetwork&) = delete;
    PrivateTorNetwork& operator=(const PrivateTorNetwork&) = delete;

    // Makes the keys, writes every node's configuration and starts the nodes; false, with the
    // reason in `error`, when a step failed.
    bool Start(QString& error);
    // Turns the event loop until every relay that is no authority has bootstrapped, which shows
    // a consensus with every relay in it, while every node runs (support/PeerStart.h); false
    // when a node ended first or the network hung (Output tells which).
    bool WaitUntilBootstrapped();

    // The configuration lines a client needs to use this network and nothing else; the client
    // adds its own folders and ports.
    QString ClientConfiguration() const;
    // The nodes' process ids while they run.
    std::vector<qint64> ProcessIds() const;
    // The last lines each node wrote, for a test's failure message.
    QString Output() const;

private:
    struct Node {
        QString name;
        QString folder;
        std::uint16_t orPort = 0;
        std::uint16_t dirPort = 0;
        bool authority = false;
        std::unique_ptr<QProcess> process;
        QByteArray output;
    };

    bool MakeAuthorityKeys(const Node& node, QString& error) const;
    bool ReadFingerprint(const Node& node, QString& fingerprint, QString& error) const;
    QString NodeConfiguration(const Node& node) const;

    QTemporaryDir m_folder;
    QString m_program;
    std::vector<Node> m_nodes;
    // One "DirAuthority" line per authority.
    QString m_authorities;
};

} // namespace kalvren::test
