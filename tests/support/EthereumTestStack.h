#pragma once

#include "ethereum/EthereumObserver.h"
#include "common/ThreadPool.h"

#include "support/FixedConfigurator.h"
#include "support/Ganache.h"
#include "support/TestExplorer.h"

#include <QNetworkAccessManager>

#include <chrono>
#include <memory>
#include <string>

namespace kalvren::test {

// What the Ether and token accounts need on loopback: a ganache node, the test explorer over it,
// a configuration naming both, an observer made with the timing a test asks for, and a worker
// pool for the accounts. Accounts on its observer must go before it: a fixture declares them
// after the stack.
class EthereumTestStack {
public:
    // Starts the node and the explorer; no observer yet.
    explicit EthereumTestStack(
        const GanacheOptions& options = {}, std::chrono::milliseconds explorerSlowDelay = std::chrono::seconds(6));
    ~EthereumTestStack();
    EthereumTestStack(const EthereumTestStack&) = delete;
    EthereumTestStack& operator=(const EthereumTestStack&) = delete;

    // The observer's timing for tests whose outcome hangs on the node's answer to a broadcast: a
    // caller waits for ganache's answer as long as a busy machine may take to give it (it answers
    // once the block is mined), not the program's 5 s. Such a test drains the pool with AwaitIdle
    // before its accounts go.
    static ethereum::EthereumObserverTiming NodeTiming();
    // A new observer in place of the earlier one (whose accounts must be gone), not started. It
    // reaches the node at `nodeUrl` when one is given (a relay in front of the node), else the
    // node itself.
    ethereum::EthereumObserver& MakeObserver(
        const ethereum::EthereumObserverTiming& timing, const std::string& nodeUrl = std::string());
    // Starts the observer; whether the node answered it within `timeout` and the work the
    // connection set off on the pool (the accounts' first refresh) was done within 20 s more.
    bool StartObserver(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Turns this thread's event loop until the pool's work is done, `timeout` at most; whether it
    // is. A task waiting for the node hears the answer only through this loop, while an account's
    // destructor waits for its tasks without turning it, until their requests time out.
    bool AwaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool Connected() const;
    // Drops the observer; its accounts must be gone.
    void ResetObserver() { m_observer.reset(); }

    // The address of the test network's Ether account (the token account's too) that the key
    // generator gives the open wallet, as a wallet on this stack will have it.
    std::string WalletEtherAddress();

    Ganache& Node() { return m_node; }
    TestExplorer& Explorer() { return m_explorer; }
    // Network access for a test's own requests, proxy-less.
    QNetworkAccessManager& Network() { return m_network; }
    ethereum::EthereumObserver* Observer() { return m_observer.get(); }
    thread_pool& Pool() { return m_pool; }

private:
    thread_pool m_pool { 4 };
    Ganache m_node;
    TestExplorer m_explorer;
    FixedConfigurator m_configurator;
    QNetworkAccessManager m_network;
    std::unique_ptr<ethereum::EthereumObserver> m_observer;
};

} // namespace kalvren::test
