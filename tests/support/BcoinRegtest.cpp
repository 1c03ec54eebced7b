/*
 * Runs a bcoin node on the regtest network as a child process and talks to it over HTTP on the
 * loopback address. The constructor starts the node on a port and returns once an RPC call has
 * been answered, so a constructed object is ready for use. Every call goes through Request, which
 * adds the API key; Rpc and RestGet build on it and turn error answers into std::runtime_error.
 * Sending transactions is judged by the mempool's content and not by the node's reply alone.
 */
#include "support/BcoinRegtest.h"

#include "support/LoopbackHttp.h"

#include "crypto/Hex.h"
#include "crypto/OpenSSLRandomNumberGenerator.h"

#include <QElapsedTimer>
#include <QNetworkProxy>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>

namespace kalvren::test {
namespace {

// Applies to each HTTP request by itself, so whatever a single call asks of the node has to be
// done within 20 seconds.
constexpr int kBcoinRequestTimeoutMs = 20000;

} // namespace

BcoinRegtest::BcoinRegtest(const PortSource& ports)
{
    if (!m_prefix.isValid())
        throw std::runtime_error("no temporary directory for bcoin");

    // 16 random bytes become 32 hexadecimal characters, which need no quoting in an argument or a
    // header.
    m_apiKey = QByteArray::fromStdString(crypto::EncodeHex(OpenSSLRandomNumberGenerator().getRandomBytes(16)));
    // Keeps a proxy set for the system from receiving requests meant for the loopback address.
    m_network.setProxy(QNetworkProxy::NoProxy);

    // The API key, random per node, keeps another test's node that holds the port from passing
    // for this one.
    m_port = StartOnFreePort(
        [this](quint16 port) {
            // Set before the node starts, because the readiness check below already builds its URL
            // from this member.
            m_port = port;
            // The old process has to go first: assigning directly would start the new node while
            // the old one still ran with the same prefix folder and log file.
            m_process.reset();
            m_process = std::make_unique<NodeProcess>(QStringLiteral("bcoin"), QStringLiteral("bcoin-node.js"),
                QStringList { QStringLiteral("--network=regtest"), QStringLiteral("--memory=true"),
                    QStringLiteral("--prefix=") + m_prefix.path(), QStringLiteral("--http-host=127.0.0.1"),
                    QStringLiteral("--http-port=%1").arg(port), QStringLiteral("--api-key=") + QString::fromLatin1(m_apiKey),
                    QStringLiteral("--workers=false"), QStringLiteral("--index-tx"), QStringLiteral("--index-address"),
                    QStringLiteral("--listen=false"), QStringLiteral("--no-wallet"), QStringLiteral("--log-level=warning") },
                m_prefix.filePath(QStringLiteral("output.log")));
            m_process->WaitUntilReady(
                [this] {
                    // A refused connection or a rejected key means "not yet" while waiting, so the
                    // exception becomes false and the check can be made again.
                    try {
                        Rpc("getblockcount");
                        return true;
                    } catch (const std::runtime_error&) {
                        return false;
                    }
                });
        },
        ports);
}

BcoinRegtest::~BcoinRegtest() = default;

QByteArray BcoinRegtest::Request(const QByteArray& verb, const QString& path, const QByteArray& body, int& status)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
    request.setRawHeader("Authorization", "Basic " + ("kalvren:" + m_apiKey).toBase64());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // An HTTP error status is handed back through status for the caller to judge, since a 404 or a
    // refusal is not a failure for all of them.
    return HttpExchange(m_network, request, verb, body, kBcoinRequestTimeoutMs, status);
}

nlohmann::json BcoinRegtest::Rpc(const std::string& method, const nlohmann::json& params)
{
    const nlohmann::json call = { { "method", method }, { "params", params }, { "id", 1 } };
    int status = 0;
    QByteArray answer;
    try {
        answer = Request("POST", QStringLiteral("/"), QByteArray::fromStdString(call.dump()), status);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(method + ": " + error.what());
    }
    // With exceptions turned off, an answer that is not JSON gives a value that is no object, so
    // the error below can show the status and the raw text.
    const auto reply = nlohmann::json::parse(answer.toStdString(), nullptr, false);
    if (!reply.is_object())
        throw std::runtime_error(method + ": HTTP " + std::to_string(status) + " " + answer.toStdString());
    // The reply may hold "error" with a null value on success, so the key being there is not
    // enough.
    if (reply.contains("error") && !reply["error"].is_null())
        throw std::runtime_error(method + ": " + reply["error"].dump());
    return reply.value("result", nlohmann::json());
}

nlohmann::json BcoinRegtest::RestGet(const std::string& path)
{
    int status = 0;
    const QByteArray answer = Request("GET", QString::fromStdString(path), {}, status);
    // Null tells the caller that the node has nothing at this path, apart from real failures,
    // which throw.
    if (status == 404)
        return nullptr;
    if (status != 200)
        throw std::runtime_error(path + ": HTTP " + std::to_string(status) + " " + answer.toStdString());
    return nlohmann::json::parse(answer.toStdString());
}

std::vector<std::string> BcoinRegtest::GenerateToAddress(int blocks, const std::string& address)
{
    // bcoin answers once every block asked for is mined: the hundreds of a chain's set-up in one
    // call outlasted the request's deadline on a busy machine, a few dozen never do.
    constexpr int kBlocksPerCall = 50;
    std::vector<std::string> hashes;
    // 120 blocks are mined as 50, 50 and 20: left goes 120, 70, 20 and then -30, which ends the
    // loop. Zero or fewer blocks make no call and give an empty list.
    for (int left = blocks; left > 0; left -= kBlocksPerCall) {
        const auto mined = Rpc("generatetoaddress", { std::min(left, kBlocksPerCall), address }).get<std::vector<std::string>>();
        hashes.insert(hashes.end(), mined.begin(), mined.end());
    }
    return hashes;
}

void BcoinRegtest::SetMinerFeeRate(std::uint64_t satPerKvB) { Rpc("setminerfeerate", nlohmann::json::array({ satPerKvB })); }

int BcoinRegtest::GetBlockCount() { return Rpc("getblockcount").get<int>(); }

std::vector<std::string> BcoinRegtest::GetRawMempool() { return Rpc("getrawmempool").get<std::vector<std::string>>(); }

nlohmann::json BcoinRegtest::GetCoinsOfAddress(const std::string& address) { return RestGet("/coin/address/" + address); }

bool BcoinRegtest::SendRawTransaction(const std::string& rawHex, const std::string& txid)
{
    // bcoin's REST broadcast answers once its mempool has taken the transaction in or turned it
    // away (its RPC answers before it validates); a refusal is an error status or a success for
    // a transaction that is not in the mempool.
    int status = 0;
    Request("POST", QStringLiteral("/broadcast"), QByteArray::fromStdString(nlohmann::json { { "tx", rawHex } }.dump()),
        status);
    // The status is left unread: looking for the txid in the mempool covers both forms of refusal,
    // and each gives false.
    const auto mempool = GetRawMempool();
    return std::find(mempool.begin(), mempool.end(), txid) != mempool.end();
}

void BcoinRegtest::SendRawTransactions(
    const std::vector<std::string>& rawHexes, const std::vector<std::string>& txids, std::chrono::milliseconds timeout)
{
    // All transactions travel as one JSON-RPC batch in a single request, numbered by their index.
    nlohmann::json calls = nlohmann::json::array();
    for (std::size_t id = 0; id < rawHexes.size(); ++id)
        calls.push_back({ { "method", "sendrawtransaction" }, { "params", { rawHexes[id] } }, { "id", id } });
    int status = 0;
    const QByteArray answer = Request("POST", QStringLiteral("/"), QByteArray::fromStdString(calls.dump()), status);
    // Only the request as a whole is checked here. A transaction refused within the batch shows up
    // below, when the wait runs out before every txid is in the mempool.
    if (status != 200)
        throw std::runtime_error("sendrawtransaction batch: HTTP " + std::to_string(status) + " " + answer.toStdString());
    QElapsedTimer waited;
    waited.start();
    std::size_t taken = 0;
    // The RPC answers before the transactions are validated, so the mempool is polled until it
    // holds them all. An empty list of txids returns without polling.
    while (taken < txids.size()) {
        if (waited.hasExpired(timeout.count()))
            throw std::runtime_error("the mempool took " + std::to_string(taken) + " of " + std::to_string(txids.size())
                + " transactions broadcast together");
        const auto mempool = GetRawMempool();
        const std::set<std::string> held(mempool.begin(), mempool.end());
        // Counted afresh from each listing and not added up, so all the txids have to be in the
        // mempool at the same moment.
        taken = static_cast<std::size_t>(
            std::count_if(txids.begin(), txids.end(), [&](const std::string& txid) { return held.count(txid) != 0; }));
    }
}

} // namespace kalvren::test
