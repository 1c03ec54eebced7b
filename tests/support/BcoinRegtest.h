#pragma once

#include "bitcoin/Network.h"

#include "support/LoopbackHttp.h"
#include "support/NodeProcess.h"
#include "support/PortRetry.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kalvren::test {

// A bcoin regtest node of our own, on a free loopback port, with an in-memory chain and no
// peers, wallet or outbound traffic. It runs as testpeers/bcoin-node.js runs bcoin: like today's
// nodes, its mempool takes transactions that signal replaceability and lets a conflicting one
// replace what it conflicts with when it pays a higher fee rate than each of those and at least
// their fees and their descendants' plus the minimum relay fee for its own size; and its blocks
// can be held to a fee rate (SetMinerFeeRate). It starts in the constructor (which returns once its
// JSON-RPC answers, or throws std::runtime_error) and is killed by process id in the
// destructor. bcoin must be told its port: one taken by another process before bcoin binds it
// is given up for the next one from `ports`. Needs `npm ci` in testpeers/
// (scripts/install-deps.sh does it).
class BcoinRegtest {
public:
    // Blocks after which segwit is active (bcoin's regtest) and after which a coinbase matures.
    static constexpr int kSegwitActivationBlocks = 432;
    static constexpr int kCoinbaseMaturity = 100;

    explicit BcoinRegtest(const PortSource& ports = FreeLoopbackPort);
    ~BcoinRegtest();
    BcoinRegtest(const BcoinRegtest&) = delete;
    BcoinRegtest& operator=(const BcoinRegtest&) = delete;

    // bcoin's regtest addresses: Bech32 prefix "rb", Base58 versions 0x3c and 0x26.
    static bitcoin::Network Network() { return { "rb", 0x3c, 0x26 }; }

    // Where its HTTP interface listens on 127.0.0.1, and the key it wants as the password.
    quint16 Port() const { return m_port; }
    const QByteArray& ApiKey() const { return m_apiKey; }

    // The "result" of a JSON-RPC call; throws std::runtime_error with the node's error.
    nlohmann::json Rpc(const std::string& method, const nlohmann::json& params = nlohmann::json::array());
    // A REST GET of `path` (for example "/tx/<hash>"); null for 404.
    nlohmann::json RestGet(const std::string& path);

    // Mines `blocks` blocks paying their coinbase to `address`; the block hashes.
    std::vector<std::string> GenerateToAddress(int blocks, const std::string& address);
    // From now on the blocks mined here (GenerateToAddress) hold only the mempool transactions
    // paying at least `satPerKvB` satoshis per 1000 virtual bytes and their unconfirmed
    // ancestors (a child paying the rate brings its low parent), as miners during a fee spike;
    // the others stay in the mempool. 0, the rate a node starts with, mines the whole mempool.
    // Throws std::runtime_error when the node refuses.
    void SetMinerFeeRate(std::uint64_t satPerKvB);
    int GetBlockCount();
    std::vector<std::string> GetRawMempool();
    // The outputs paying `address`, mempool ones included (height -1): hash, index, value,
    // height, coinbase, script.
    nlohmann::json GetCoinsOfAddress(const std::string& address);

    // Broadcasts the transaction and tells whether `txid` is in the mempool once the node has
    // validated it.
    bool SendRawTransaction(const std::string& rawHex, const std::string& txid);
    // Broadcasts the transactions (raw hex) in one JSON-RPC batch, for the thousands a flood
    // sends, and returns once the mempool holds every one of `txids`: the RPC answers before the
    // node validates them. Throws std::runtime_error when they are not all in within `timeout`,
    // as a refused one never is.
    void SendRawTransactions(const std::vector<std::string>& rawHexes, const std::vector<std::string>& txids,
        std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    QByteArray Request(const QByteArray& verb, const QString& path, const QByteArray& body, int& status);

    QTemporaryDir m_prefix;
    std::unique_ptr<NodeProcess> m_process;
    QNetworkAccessManager m_network;
    QByteArray m_apiKey;
    quint16 m_port = 0;
};

} // namespace kalvren::test
