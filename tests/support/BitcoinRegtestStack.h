#pragma once

#include "accounts/BitcoinAccount.h"
#include "electrum/ElectrumObserver.h"
#include "support/BcoinRegtest.h"
#include "support/ElectrumServer.h"
#include "support/FixedConfigurator.h"
#include "support/RegtestMiner.h"
#include "common/ThreadPool.h"

#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace kalvren::test {

// Everything a Bitcoin account needs on loopback: a bcoin regtest node with its miner, the
// test Electrum server over it and a connected Electrum observer, with a worker pool.
class BitcoinRegtestStack {
public:
    // The server's fixed fee estimate (bcoin's regtest has none): 10000 satoshi per 1000 bytes.
    static constexpr std::uint64_t kFeeRate = 10000;
    // The rate an account uses without an estimate: 1000 satoshi per 1000 bytes.
    static constexpr std::uint64_t kMinimumRelayRate = 1000;
    // How long a new observer may take to connect: on a busy machine a freshly started server
    // may miss the first handshake's time-out, and the next attempt follows the reconnect delay.
    static constexpr std::chrono::seconds kConnectWait { 60 };

    // The rate the account's fee record carries with the server's mode.
    static std::uint64_t FeeRateIn(ElectrumServerMode mode)
    {
        return mode == ElectrumServerMode::NoFeeEstimate ? kMinimumRelayRate : kFeeRate;
    }

    // Starts the node; nothing is mined yet.
    BitcoinRegtestStack();
    ~BitcoinRegtestStack();
    BitcoinRegtestStack(const BitcoinRegtestStack&) = delete;
    BitcoinRegtestStack& operator=(const BitcoinRegtestStack&) = delete;

    // Starts the Electrum server in `mode` and connects the observer; throws when it does not
    // connect. `feeRate` is the server's fixed estimate in whole coins per kilobyte.
    void ConnectElectrum(
        ElectrumServerMode mode = ElectrumServerMode::Prompt, const QString& feeRate = QStringLiteral("0.0001"));
    // Connects the observer to another Electrum server over the node (a real ElectrumX); throws
    // when it does not connect.
    void ConnectTo(const QUrl& server);

    // An account paying bcoin's regtest addresses. The key generator gives the test-network and
    // the main-network key paths different keys, so `testnetKeys` picks one of two wallets. Each
    // account keeps its verified headers in a file of its own (HeaderStore).
    std::unique_ptr<BitcoinAccount> MakeAccount(bool testnetKeys);
    // Regtest rules and a new file in a folder the stack removes.
    BitcoinAccount::HeaderStore HeaderStore();
    // Pays `satoshi` in one new output to the account's own address and mines it.
    void Fund(const BitcoinAccount& account, std::uint64_t satoshi);
    // The same to the witness key hash (40 hex digits) of an account's address.
    void Fund(const std::string& keyHashHex, std::uint64_t satoshi);

    BcoinRegtest& Node() { return *m_node; }
    RegtestMiner& Miner() { return *m_miner; }
    ElectrumServer& Electrum() { return *m_electrum; }
    electrum::ElectrumObserver& Observer() { return *m_observer; }
    thread_pool& Pool() { return *m_pool; }

private:
    std::unique_ptr<BcoinRegtest> m_node;
    std::unique_ptr<RegtestMiner> m_miner;
    std::unique_ptr<ElectrumServer> m_electrum;
    std::unique_ptr<FixedConfigurator> m_configurator;
    std::unique_ptr<electrum::ElectrumObserver> m_observer;
    std::unique_ptr<thread_pool> m_pool;
    QTemporaryDir m_headerFolder;
    int m_headerFiles = 0;
};

} // namespace kalvren::test
