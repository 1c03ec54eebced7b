#pragma once

#include "common/Numbers.h"
#include "orderservice/Order.h"
#include "swaps/Swap.h"

#include "support/BitcoinRegtestStack.h"
#include "support/ClientCoreProcess.h"
#include "support/DelayRelay.h"
#include "support/EthereumTestStack.h"
#include "support/NodeRelay.h"
#include "support/OrderServerProcess.h"
#include "support/TestToken.h"

#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kalvren::test {

// What one wallet holds on the chains, read from the chains themselves.
struct Holdings {
    uint256_t btc = 0;
    uint256_t eth = 0;
    uint256_t usdt = 0;

    // The holding of the asset "BTC", "ETH" or "USDT"; throws for any other.
    uint256_t& Of(const std::string& asset);

    bool operator==(const Holdings& other) const { return btc == other.btc && eth == other.eth && usdt == other.usdt; }
};
void PrintTo(const Holdings& holdings, std::ostream* out);

// One installation of a swap test: a whole wallet process with its own data folder and key
// file, which may be killed and started again on the same folder.
class SwapWallet {
public:
    SwapWallet() = default;
    ClientCoreProcess& operator*() const { return *process; }
    ClientCoreProcess* operator->() const { return process.get(); }

    QTemporaryDir directory;
    // The program it runs as: the client core unless the test chooses another.
    WalletProgram program;
    // Settings of the "common" section of its config.json over the testbed's, such as
    // "update-balance-interval-ms".
    nlohmann::json commonSettings = nlohmann::json::object();
    // Its blockchain-settings.json over the testbed's one confirmation per step, as a merge
    // patch, such as a deeper Bitcoin funding.
    nlohmann::json blockchainSettings = nlohmann::json::object();
    // The Electrum server it reaches; empty: the testbed's.
    QUrl electrumServer;
    // The Electrum servers its Bitcoin account asks beside that one, as witnesses (listed after
    // it in the config); none by default.
    std::vector<QUrl> electrumWitnesses;
    std::unique_ptr<ClientCoreProcess> process;
};

// Everything two wallets swap on, on loopback: a bcoin regtest node behind the test Electrum
// server, ganache with the test token behind the test explorer, and the order-book server
// program. Made once per test program (it takes some seconds); the chains' time only ever moves
// forward, and every wallet started later starts with its clock as far ahead as the chains'.
//
// Every wallet's blockchain settings ask one confirmation per step. Bitcoin blocks are mined on
// demand while a test waits (AwaitMining); ganache mines each transaction as it comes. The
// wallets reach ganache through a relay, which sees every Ethereum broadcast and can hold its
// answer back.
class SwapTestbed {
public:
    // The Ethereum chain runs on ganache, or on anvil (today's rules) when asked.
    explicit SwapTestbed(EthereumNode node = EthereumNode::Ganache);
    ~SwapTestbed();
    SwapTestbed(const SwapTestbed&) = delete;
    SwapTestbed& operator=(const SwapTestbed&) = delete;

    // Starts (or restarts) the wallet process on its data folder and waits until it is ready,
    // its clock set to the chains' time. Throws when it does not come up.
    void Start(SwapWallet& wallet);
    // Pays the wallet's addresses and mines the payments, each a transaction of its chain (the
    // tokens a transfer from a node account), as a history lists it. Throws when one fails.
    void Fund(const SwapWallet& wallet, std::uint64_t satoshi, const uint256_t& wei, const uint256_t& tokenUnits);
    // The same for a wallet of the test's own process, by its addresses: the HTLC form of its
    // Bitcoin address, its Ether address and its token address.
    void Fund(const std::string& bitcoinHtlcAddress, const std::string& etherAddress, const std::string& tokenAddress,
        std::uint64_t satoshi, const uint256_t& wei, const uint256_t& tokenUnits);
    // What a wallet is configured with to trade on the testbed.
    WalletFiles Files();
    Holdings HoldingsOf(const SwapWallet& wallet);

    // Waits until `condition` holds, mining a block whenever the node's mempool holds a
    // transaction; whether it held in time.
    template <typename Condition>
    bool AwaitMining(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(90))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            MinePending();
            SpinUntil(condition, std::chrono::milliseconds(200));
        }
        return true;
    }
    // Mines one block when the mempool holds a transaction; whether it did.
    bool MinePending();
    // Stops and starts the Ethereum node's mining: while it is stopped, Ethereum transactions
    // wait; started again, the node mines what waits.
    void HoldEtherBlocks(bool hold);

    // Moves time `seconds` ahead for the chains and every given wallet: the wallets' clocks; the
    // node's time, then blocks until the median time of the last blocks has passed the new time;
    // ganache's time, then blocks until one carries it and the node has nothing left to mine
    // (one block while Ether blocks are held).
    void JumpTime(std::int64_t seconds, const std::vector<SwapWallet*>& wallets);

    // The chains' time: seconds since the epoch as the wallets started since count it.
    std::int64_t Now() const;

    // Whether a broadcast of either chain carried `secretHex` (in any case, with or without
    // "0x"): Ethereum's as they passed the relay, Bitcoin's as the Electrum server took them,
    // whether the node accepted them or not.
    bool Broadcast(std::string secretHex);

    // What the wallet paid in fees for its own transactions recorded in the swap (every one
    // that the chain has mined): Bitcoin's in satoshi, the Ethereum chain's in wei.
    struct Fees {
        std::uint64_t btc = 0;
        uint256_t eth = 0;
    };
    Fees FeesOf(const peertopeer::Swap& swap);

    // The Ethereum node's view of the swap's own Ethereum transactions (those it noted and
    // those it moved aside), one line each: mined, with its block and outcome, waiting in the
    // node's pool, or unknown to it; and whether the node mines, with what its pool holds. For
    // the message of a failed wait.
    std::string DescribeEtherTransactions(const peertopeer::Swap& swap);

    // Base units of the order's amount of the asset ("BTC", "ETH", "USDT").
    static uint256_t BaseUnits(const std::string& asset, const std::string& nominal);

    BitcoinRegtestStack& Bitcoin() { return m_bitcoin; }
    EthereumTestStack& Ethereum() { return m_ethereum; }
    TestToken& Token() { return *m_token; }
    OrderServerProcess& OrderServer() { return m_orderServer; }
    NodeRelay& EtherRelay() { return *m_relay; }
    // From now on the wallets started reach every server (order book, Electrum, node, explorer)
    // through a DelayRelay of its own that holds every byte back by `latency` each way.
    void PutServersBehindSlowLinks(std::chrono::milliseconds latency);

private:
    // Mines Ether blocks until the latest one is at `timestamp` or later and the node's pool
    // holds no transaction it could mine. ganache mines a block it is asked for with the
    // transactions that waited when it began; one that comes in while it mines that block is
    // left in its pool, unmined until the next block is asked for, and a block asked for while
    // it mines a transaction that came in is not mined at all. While blocks are held, one block
    // is mined, as asked.
    void MineEtherBlockAt(std::int64_t timestamp);

    BitcoinRegtestStack m_bitcoin;
    EthereumTestStack m_ethereum;
    std::unique_ptr<NodeRelay> m_relay;
    // The slow links by the port of the server behind each; empty while the links are direct.
    std::map<std::uint16_t, std::unique_ptr<DelayRelay>> m_slowLinks;
    std::unique_ptr<TestToken> m_token;
    OrderServerProcess m_orderServer;
    // How far the chains' time runs ahead of the system's.
    std::int64_t m_offsetSecs = 0;
    bool m_etherBlocksHeld = false;
};

} // namespace kalvren::test
