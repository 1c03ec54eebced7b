#pragma once

#include "common/Numbers.h"

#include "support/NodeProcess.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvren::test {

// The Ethereum node program a test runs. anvil runs today's rules (its latest hardfork: a
// self-destruct keeps the contract's code) where ganache stops at Shanghai's.
enum class EthereumNode { Ganache, Anvil };

struct GanacheOptions {
    EthereumNode node = EthereumNode::Ganache;
    // ganache's rules; anvil always runs its latest. Istanbul or later runs the swap contracts within their gas limits; berlin has no base
    // fee, so any gas price a test picks is accepted.
    std::string hardfork = "berlin";
    // More command-line flags of ganache, for example "--wallet.accounts", "0x<key>,<wei>".
    std::vector<std::string> extraArguments;
    // The loopback port to listen on; 0 picks a free one (and another one when that was taken
    // before ganache bound it). A node started again on the port of one that was stopped is the
    // same server returning, for the code under test: while another process holds the port, the
    // start is tried again, for up to 90 s.
    quint16 port = 0;
    // What eth_gasPrice answers, in wei, instead of Ganache::kGasPrice. On anvil it is the first
    // block's base fee, which falls from block to block while they stay nearly empty.
    std::optional<std::uint64_t> gasPrice;
};

// A ganache (or anvil, see GanacheOptions::node) Ethereum node of our own on a free loopback
// port: the same deterministic accounts on both, chain id 1337, a pinned gas price, a block
// mined for every transaction before its hash is returned.
// It starts in the constructor (which returns once its JSON-RPC answers, or throws
// std::runtime_error) and is killed by process id in the destructor. Needs `npm ci` in
// testpeers/ (scripts/install-deps.sh does it).
class Ganache {
public:
    static constexpr std::uint64_t kChainId = 1337;
    // What eth_gasPrice answers: 1 gwei.
    static constexpr std::uint64_t kGasPrice = 1000000000;
    // The deterministic accounts hold 1000 ether each at start.
    static constexpr int kAccounts = 10;

    // Secret key (64 hex digits) and address ("0x" and 40 lower-case hex digits) of account `index`.
    static std::string AccountSecret(int index);
    static std::string AccountAddress(int index);

    Ganache();
    explicit Ganache(const GanacheOptions& options);
    ~Ganache();
    Ganache(const Ganache&) = delete;
    Ganache& operator=(const Ganache&) = delete;

    // "http://127.0.0.1:<port>", the node address for the code under test.
    std::string Url() const;
    quint16 Port() const { return m_port; }

    // The "result" of a JSON-RPC call; throws std::runtime_error with the node's error.
    nlohmann::json Rpc(const std::string& method, const nlohmann::json& params = nlohmann::json::array());

    EthereumNode Node() const { return m_node; }

    uint256_t GetBalance(const std::string& address);
    // Write straight into the node's state (ganache's evm_setAccount… calls, anvil's
    // anvil_set…): the wei an address holds, the code it holds, one storage word ("0x" and 64
    // hex digits) of a contract. Throw std::runtime_error when the node refuses.
    void SetBalance(const std::string& address, const uint256_t& wei);
    void SetCode(const std::string& address, const std::string& code);
    void SetStorageAt(const std::string& address, const std::string& slot, const std::string& word);
    // Mines `count` empty blocks.
    void MineBlocks(int count);
    // anvil only: whether each transaction is mined as it arrives (off: they wait for MineBlocks),
    // and the base fee (wei per gas) of the next block mined. Throw std::runtime_error on ganache.
    void SetAutomine(bool on);
    void SetNextBlockBaseFee(const uint256_t& wei);
    // anvil only: removes a pending transaction from the node's pool, as a node that evicted it.
    void DropTransaction(const std::string& hash);
    // Broadcasts a raw transaction ("0x" and hex) and returns the hash the node gives it.
    std::string SendRawTransaction(const std::string& rawHex);
    // Null while the transaction is not mined.
    nlohmann::json GetTransactionReceipt(const std::string& hash);
    nlohmann::json GetTransactionByHash(const std::string& hash);

private:
    void RequireAnvil(const char* method) const;
    void SetState(const std::string& method, const nlohmann::json& params);

    EthereumNode m_node = EthereumNode::Ganache;
    QTemporaryDir m_directory;
    std::unique_ptr<NodeProcess> m_process;
    QNetworkAccessManager m_network;
    quint16 m_port = 0;
};

} // namespace kalvren::test
