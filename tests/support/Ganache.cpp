/*
 * Runs a ganache or anvil node as a child process and talks to it in JSON-RPC over loopback HTTP.
 * The constructor picks a port, starts the program with a value drawn at random for this start,
 * and waits until the node that answers on the port reports that value. After that the calls to
 * the node go through Rpc, which turns error replies into exceptions. Where the two programs name
 * a call differently, the method chooses by m_node; calls that only anvil has check for it first.
 */
#include "support/Ganache.h"

#include "support/LoopbackHttp.h"
#include "support/PortRetry.h"

#include <QNetworkProxy>
#include <QRandomGenerator>

#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace kalvren::test {
namespace {

// Writes a number as the JSON-RPC interface of Ethereum nodes expects it: hex after "0x" without
// leading zeros, so 1000 becomes "0x3e8" and 0 becomes "0x0".
std::string QuantityText(const uint256_t& value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// How long a restart waits for its port: each refused start is a whole node start, seconds
// each on a busy machine.
constexpr int kGanachePortPatienceMs = 90000;
constexpr int kGanacheRequestTimeoutMs = 20000;

// The words ganache's --wallet.deterministic derives its accounts from; anvil is given them.
constexpr char kDeterministicMnemonic[] = "myth like bonus scare over problem client lizard pioneer submit female collect";

// ganache's --wallet.deterministic accounts, as it lists them at start.
struct Account {
    const char* secret;
    const char* address;
};
// The order is the account index. The size is fixed by kAccounts: one entry too many does not
// compile, but one too few does and leaves null pointers at the end, so change both together.
constexpr Account kDeterministicAccounts[Ganache::kAccounts] = {
    { "4f3edf983ac636a65a842ce7c78d9aa706d3b113bce9c46f30d7d21715b23b1d", "0x90f8bf6a479f320ead074411a4b0e7944ea8c9c1" },
    { "6cbed15c793ce57650b9877cf6fa156fbef513c4e6134f022a85b1ffdd59b2a1", "0xffcf8fdee72ac11b5c542428b35eef5769c409f0" },
    { "6370fd033278c143179d81c5526140625662b8daa446c22ee2d73db3707e620c", "0x22d491bde2303f2f43325b2108d26f1eaba1e32b" },
    { "646f1ce2fdad0e6deeeb5c7e8e5543bdde65e86029e2fd9fc169899c440a7913", "0xe11ba2b4d45eaed5996cd0823791e0c93114882d" },
    { "add53f9a7e588d003326d1cbf9e4a43c061aadd9bc938c843a79e7b4fd2ad743", "0xd03ea8624c8c5987235048901fb614fdca89b117" },
    { "395df67f0c2d2d9fe1ad08d1bc8b6627011959b79c53d7dd6a3536a33ab8a4fd", "0x95ced938f7991cd0dfcb48f0a06a40fa1af46ebc" },
    { "e485d098507f54e7733a205420dfddbe58db035fa577fc294ebd14db90767a52", "0x3e5e9111ae8eb78fe1cc3bb8915d5d461f3ef9a9" },
    { "a453611d9419d0e56f499079478fd72c37b251a94bfde4d19872c44cf65386e3", "0x28a8746e75304c0780e011bed21c72cd78cd535e" },
    { "829e924fdf021ba3dbbc4225edfece9aca04b929d6e75613329ca6f1d31c0bb4", "0xaca94ef8bd5ffee41947b4585a84bda5a3d3da6e" },
    { "b0057716d5917badaf911b193b12b910811c1497b5bada8d7711f758981c3773", "0x1df62f291b2e969fb0849d99d9ce41e2f137006e" },
};

const Account& AccountAt(int index)
{
    // Valid indexes run from 0 to 9; -1 or 10 throws here instead of reading outside the table.
    if (index < 0 || index >= Ganache::kAccounts)
        throw std::out_of_range("ganache has no account " + std::to_string(index));
    return kDeterministicAccounts[index];
}

} // namespace

std::string Ganache::AccountSecret(int index) { return AccountAt(index).secret; }

std::string Ganache::AccountAddress(int index) { return AccountAt(index).address; }

Ganache::Ganache()
    : Ganache(GanacheOptions())
{
}

Ganache::Ganache(const GanacheOptions& options)
    : m_node(options.node)
{
    if (!m_directory.isValid())
        throw std::runtime_error("no temporary directory for ganache");

    // Requests to the loopback address must reach the node directly, even where the application or
    // system has a proxy configured.
    m_network.setProxy(QNetworkProxy::NoProxy);

    // The network id (on anvil the block gas limit), random per node, keeps another test's node
    // that holds the port from passing for this one. anvil records the steps of each transaction
    // for debug_traceTransaction only when asked.
    const auto startOn = [this, &options](quint16 port) {
        // Set before the readiness check, because Rpc builds its address from m_port through Url.
        m_port = port;
        // An earlier attempt's node has to be gone before the next one starts: assigning the new
        // pointer alone would construct the new process, on the same log path, while the old one
        // still ran.
        m_process.reset();
        const QString logPath = m_directory.filePath(QStringLiteral("output.log"));
        std::function<bool()> ours;
        if (options.node == EthereumNode::Anvil) {
            // The upper bound is exclusive, so the limit lies between 30000000 and 30999999. The
            // hardfork and extraArguments options are not used for anvil.
            const quint32 gasLimit = QRandomGenerator::global()->bounded(30000000U, 31000000U);
            const QStringList arguments = { QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                QStringLiteral("--port"), QString::number(port), QStringLiteral("--mnemonic"),
                QString::fromLatin1(kDeterministicMnemonic), QStringLiteral("--accounts"), QString::number(kAccounts),
                QStringLiteral("--balance"), QStringLiteral("1000"), QStringLiteral("--chain-id"),
                QString::number(kChainId), QStringLiteral("--gas-limit"), QString::number(gasLimit),
                QStringLiteral("--base-fee"), QString::number(options.gasPrice.value_or(kGasPrice)),
                QStringLiteral("--disable-min-priority-fee"), QStringLiteral("--steps-tracing"),
                QStringLiteral("--silent") };
            m_process = std::make_unique<NodeProcess>(QStringLiteral("anvil"),
                NodeProcess::Program { QStringLiteral("node_modules/@foundry-rs/anvil-linux-amd64/bin/anvil") },
                arguments, logPath);
            // Block 0 carries the gas limit given on the command line. The node answers in hex, so
            // the values are compared as numbers: "0x1c9c380" equals 30000000.
            ours = [this, gasLimit] {
                return uint256_t(Rpc("eth_getBlockByNumber", { "0x0", false }).at("gasLimit").get<std::string>())
                    == gasLimit;
            };
        } else {
            const QString networkId = QString::number(QRandomGenerator::global()->bounded(1000000, 2000000000));
            QStringList arguments = { QStringLiteral("--server.host"), QStringLiteral("127.0.0.1"),
                QStringLiteral("--server.port"), QString::number(port), QStringLiteral("--wallet.deterministic"),
                QStringLiteral("--chain.chainId"), QString::number(kChainId), QStringLiteral("--chain.networkId"),
                networkId, QStringLiteral("--chain.hardfork"), QString::fromStdString(options.hardfork),
                QStringLiteral("--miner.defaultGasPrice"), QString::number(options.gasPrice.value_or(kGasPrice)), QStringLiteral("--logging.quiet") };
            // Extra flags go last, after the ones set here.
            for (const std::string& argument : options.extraArguments)
                arguments << QString::fromStdString(argument);
            m_process = std::make_unique<NodeProcess>(QStringLiteral("ganache"),
                QStringLiteral("node_modules/ganache/dist/node/cli.js"), arguments, logPath);
            // net_version answers with the id as decimal text, so it is compared with the same
            // string that went on the command line, not with a number.
            ours = [this, networkId] { return Rpc("net_version") == networkId.toStdString(); };
        }
        m_process->WaitUntilReady([&ours] {
            try {
                return ours();
            } catch (const std::exception&) {
                // While the node is not listening yet, or something else answers on the port, Rpc
                // throws. That only means not ready, so the exception must not leave the wait.
                return false;
            }
        });
    };
    // A given port is kept through all attempts, since the code under test knows the node by that
    // address; otherwise each attempt may take a different port, and m_port ends up as the one
    // that worked.
    if (options.port != 0)
        RestartOnItsPort([&] { startOn(options.port); }, std::chrono::milliseconds(kGanachePortPatienceMs));
    else
        StartOnFreePort(startOn, FreeLoopbackPort);
}

// Members are destroyed in reverse order of declaration, so the node process goes before the
// temporary directory that holds its log.
Ganache::~Ganache() = default;

std::string Ganache::Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

nlohmann::json Ganache::Rpc(const std::string& method, const nlohmann::json& params)
{
    // Each call has an HTTP exchange of its own, so a fixed id is enough to match the reply.
    const nlohmann::json call = { { "jsonrpc", "2.0" }, { "method", method }, { "params", params }, { "id", 1 } };
    QNetworkRequest request(QUrl(QString::fromStdString(Url())));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    int status = 0;
    const QByteArray answer
        = HttpExchange(m_network, request, "POST", QByteArray::fromStdString(call.dump()), kGanacheRequestTimeoutMs, status);
    const auto reply = nlohmann::json::parse(answer.toStdString(), nullptr, false);
    // The parser is told not to throw, so an empty or non-JSON body ends up here, and the message
    // shows the HTTP status and the raw text.
    if (!reply.is_object())
        throw std::runtime_error(method + ": HTTP " + std::to_string(status) + " " + answer.toStdString());
    // A reply with "error": null counts as success. The contains check must come first, because
    // reply is const and indexing a missing key of a const object is undefined.
    if (reply.contains("error") && !reply["error"].is_null())
        throw std::runtime_error(method + ": " + reply["error"].dump());
    // A reply without a result gives JSON null, the same as a result that is null.
    return reply.value("result", nlohmann::json());
}

uint256_t Ganache::GetBalance(const std::string& address)
{
    // The balance comes as hex text and can exceed 64 bits: the 1000 ether an account starts with
    // are 10^21 wei, while 64 bits end near 1.8 * 10^19.
    return uint256_t(Rpc("eth_getBalance", { address, "latest" }).get<std::string>());
}

void Ganache::SetBalance(const std::string& address, const uint256_t& wei)
{
    // Both programs take the same parameters here and in the next two methods; only the method
    // name differs.
    SetState(m_node == EthereumNode::Anvil ? "anvil_setBalance" : "evm_setAccountBalance",
        { address, QuantityText(wei) });
}

void Ganache::SetCode(const std::string& address, const std::string& code)
{
    SetState(m_node == EthereumNode::Anvil ? "anvil_setCode" : "evm_setAccountCode", { address, code });
}

void Ganache::SetStorageAt(const std::string& address, const std::string& slot, const std::string& word)
{
    SetState(m_node == EthereumNode::Anvil ? "anvil_setStorageAt" : "evm_setAccountStorageAt", { address, slot, word });
}

void Ganache::MineBlocks(int count)
{
    // The parameters differ in shape: for 3 blocks anvil gets ["0x3"], ganache gets
    // [{"blocks":3}]. The extra braces make the object inside the array.
    if (m_node == EthereumNode::Anvil)
        Rpc("anvil_mine", { QuantityText(count) });
    else
        Rpc("evm_mine", { { { "blocks", count } } });
}

void Ganache::SetAutomine(bool on)
{
    // Checked before anything is sent, so on ganache the caller gets a message that names the
    // call.
    RequireAnvil("evm_setAutomine");
    Rpc("evm_setAutomine", { on });
}

void Ganache::SetNextBlockBaseFee(const uint256_t& wei)
{
    RequireAnvil("anvil_setNextBlockBaseFeePerGas");
    Rpc("anvil_setNextBlockBaseFeePerGas", { QuantityText(wei) });
}

void Ganache::DropTransaction(const std::string& hash)
{
    RequireAnvil("anvil_dropTransaction");
    Rpc("anvil_dropTransaction", { hash });
}

void Ganache::RequireAnvil(const char* method) const
{
    if (m_node != EthereumNode::Anvil)
        throw std::runtime_error(std::string(method) + " is an anvil call");
}

void Ganache::SetState(const std::string& method, const nlohmann::json& params)
{
    // ganache answers true, anvil null; an error throws either way.
    const nlohmann::json answer = Rpc(method, params);
    // Only an explicit false counts as a refusal; null, anvil's normal answer, must pass.
    if (answer.is_boolean() && !answer.get<bool>())
        throw std::runtime_error("the node refused " + method + " " + params.dump());
}

std::string Ganache::SendRawTransaction(const std::string& rawHex)
{
    // A rejected transaction throws in Rpc with the node's reason, and a result that is not text
    // throws in get, so a returned value is a string from the node.
    return Rpc("eth_sendRawTransaction", { rawHex }).get<std::string>();
}

nlohmann::json Ganache::GetTransactionReceipt(const std::string& hash)
{
    // Null is passed on rather than thrown, so a test can ask again until the receipt is there.
    return Rpc("eth_getTransactionReceipt", { hash });
}

nlohmann::json Ganache::GetTransactionByHash(const std::string& hash)
{
    return Rpc("eth_getTransactionByHash", { hash });
}

} // namespace kalvren::test
