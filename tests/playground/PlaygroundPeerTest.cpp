/*
 * Starts the playground program as a child process with its folder variables pointed into a
 * temporary directory, and waits for the output line "ready " followed by JSON. The addresses,
 * keys and folders in that JSON drive the rest: the helpers query an Ethereum node by JSON-RPC, a
 * Bitcoin node by its coin listing and a block explorer by its account lists. The process tree is
 * recorded while the playground runs, because the checks after the interrupt need it. The folders
 * are compared with empty only once the playground has finished.
 */
#include "support/EventLoop.h"
#include "support/LoopbackHttp.h"
#include "support/ProcessAlive.h"
#include "support/TestToken.h"

#include "common/Numbers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <set>
#include <string>

namespace playground_peer_test {

using nlohmann::json;
using namespace std::chrono_literals;

// The folders a process may write to without naming them: the playground gets fresh ones.
constexpr const char* kConfinedVariables[] = { "TMPDIR", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" };

// The program is looked for beside the test's own executable, so both have to be built into the
// same folder.
QString PlaygroundPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kalvren-playground"));
}

// Every process below `root`, read from /proc.
std::set<qint64> Descendants(qint64 root)
{
    // The root starts in the set so that its direct children match on the first pass; it is taken
    // out again before returning.
    std::set<qint64> found { root };
    // A child may be listed before its parent, so passes repeat until one adds nothing. With root
    // 10, 20 a child of 10 and 30 a child of 20, a listing of 30 then 20 adds 20 in the first
    // pass, 30 in the second, and the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (entries.hasNext()) {
            const QString path = entries.next();
            bool isPid = false;
            const qint64 pid = QFileInfo(path).fileName().toLongLong(&isPid);
            QFile stat(path + QStringLiteral("/stat"));
            // A process may end between the listing and this open; the open then fails and the
            // entry is skipped, like the folders whose names are not numbers.
            if (!isPid || found.count(pid) != 0 || !stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ppid ...": the name may hold spaces, so read after its ")".
            const QByteArray line = stat.readAll();
            // The name may hold a ")" too, hence the last one. The 2 skips that bracket and the
            // space after it: "20 (a) b) S 10 7" leaves "S 10 7", so field 0 is the state and
            // field 1 the parent.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && found.count(fields[1].toLongLong()) != 0) {
                found.insert(pid);
                grew = true;
            }
        }
    }
    found.erase(root);
    return found;
}

// Every file and folder below `folder`, as paths relative to it.
QStringList Contents(const QString& folder)
{
    QStringList contents;
    // Without the Hidden flag a leftover dot file or dot folder would go unseen and the folder
    // would pass as empty.
    QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext())
        contents << QDir(folder).relativeFilePath(entries.next());
    return contents;
}

json Post(QNetworkAccessManager& network, QNetworkRequest request, const json& call)
{
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    int status = 0;
    const QByteArray answer
        = kalvren::test::HttpExchange(network, request, "POST", QByteArray::fromStdString(call.dump()), 10000, status);
    // A JSON-RPC error reply carries "error" and no "result", so at() throws on it and a refused
    // call cannot pass for a value.
    return json::parse(answer.toStdString()).at("result");
}

json EtherCall(QNetworkAccessManager& network, const json& ready, const std::string& method, const json& params)
{
    const QUrl node(QString::fromStdString(ready.at("ethereum-node").get<std::string>()));
    // The nested braces become a JSON object because each inner pair begins with a string; params
    // is passed through as the caller built it, here an array in positional order.
    return Post(network, QNetworkRequest(node), { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", method }, { "params", params } });
}

// The satoshi the outputs paying `address` hold, as the regtest node lists them.
uint256_t BitcoinHolding(QNetworkAccessManager& network, const json& ready, const std::string& address)
{
    const json& node = ready.at("bitcoin-node");
    QNetworkRequest request(QUrl(QString::fromStdString(node.at("address").get<std::string>() + "/coin/address/" + address)));
    // HTTP basic authentication with the node's API key as the password; the key comes from the
    // ready line.
    request.setRawHeader("Authorization", "Basic " + QByteArray("kalvren:" + QByteArray::fromStdString(node.at("api-key").get<std::string>())).toBase64());
    int status = 0;
    const QByteArray answer = kalvren::test::HttpExchange(network, request, "GET", {}, 10000, status);
    // An address without coins gives an empty list and so a total of zero; several outputs are
    // added up.
    uint256_t total = 0;
    for (const json& coin : json::parse(answer.toStdString()))
        total += coin.at("value").get<std::uint64_t>();
    return total;
}

// The block explorer's list `action` ("txlist", "tokentx") for `address` over every block, of
// the playground's token for "tokentx": what a wallet's history is read from.
json ExplorerList(QNetworkAccessManager& network, const json& ready, const std::string& action, const std::string& address)
{
    std::string query = "/api?module=account&action=" + action + "&address=" + address
        + "&startblock=0&endblock=99999999&sort=asc&apikey=KEY";
    // The token filter is only added for token transfers, since "txlist" is about plain
    // transactions.
    if (action == "tokentx")
        query += "&contractaddress=" + ready.at("token").get<std::string>();
    const QUrl url(QString::fromStdString(ready.at("block-explorer").get<std::string>() + query));
    int status = 0;
    const QByteArray answer = kalvren::test::HttpExchange(network, QNetworkRequest(url), "GET", {}, 30000, status);
    return json::parse(answer.toStdString()).at("result");
}

// The playground started without desktop wallets: it pays both wallets on the chains, and an
// interrupt stops every process it started and leaves nothing behind in any folder it was given.
TEST(PlaygroundPeerTest, FundsTwoWalletsOnTheChainsAndAnInterruptLeavesNoProcessAndNoFile)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    // The rest of the system environment is kept, so that PATH and the like still reach the
    // playground; only the confined variables are replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : kConfinedVariables) {
        ASSERT_TRUE(QDir(outside.path()).mkpath(QString::fromLatin1(variable)));
        environment.insert(QString::fromLatin1(variable), outside.filePath(QString::fromLatin1(variable)));
    }
    QProcess playground;
    playground.setProcessEnvironment(environment);
    playground.start(PlaygroundPath(), { QStringLiteral("--no-wallets") });
    ASSERT_TRUE(playground.waitForStarted()) << PlaygroundPath().toStdString();

    QByteArray output;
    json ready;
    const bool started = kalvren::test::SpinUntil(
        [&] {
            // Only whole lines are read, so the JSON is not parsed while part of it is still in
            // the pipe. Every line is also kept in output for the failure message.
            while (playground.canReadLine()) {
                const QByteArray line = playground.readLine();
                output += line;
                if (line.startsWith("ready "))
                    ready = json::parse(line.mid(6).toStdString());
            }
            // Stopping on an ended process spares the full 180 seconds when the playground fails
            // at the start.
            return !ready.is_null() || playground.state() == QProcess::NotRunning;
        },
        180s);
    // The wait also succeeds when the process has ended, so started alone does not prove
    // readiness; ready has to hold an object as well.
    ASSERT_TRUE(started && ready.is_object())
        << output.toStdString() << playground.readAllStandardError().toStdString();
    // Taken before the interrupt: once the playground is gone, its surviving children get another
    // parent and could no longer be found from its process id.
    const std::set<qint64> children = Descendants(playground.processId());
    EXPECT_FALSE(children.empty());
    EXPECT_TRUE(QString::fromStdString(ready.at("scratch").get<std::string>()).startsWith(outside.filePath("TMPDIR")));

    QNetworkAccessManager network;
    ASSERT_EQ(ready.at("wallets").size(), 2u);
    // A set, so that an address used twice counts once: two wallets with a BTC and an ETH address
    // each must leave four entries.
    std::set<std::string> addresses;
    for (const json& wallet : ready.at("wallets")) {
        SCOPED_TRACE(wallet.dump());
        const json& accounts = wallet.at("accounts");
        const std::string btc = accounts.at("BTC").at("address").get<std::string>();
        const std::string eth = accounts.at("ETH").at("address").get<std::string>();
        addresses.insert(btc);
        addresses.insert(eth);
        EXPECT_FALSE(wallet.at("password").get<std::string>().empty());
        EXPECT_TRUE(QFileInfo(QString::fromStdString(wallet.at("folder").get<std::string>()) + "/Travoske/Ridad/config.json").isFile());
        // 100,000,000 satoshi are 1 BTC.
        EXPECT_EQ(BitcoinHolding(network, ready, btc), uint256_t(100'000'000));
        // The node answers with hexadecimal text. The expected 10^19 wei are 10 ETH, given as a
        // string because that number does not fit a signed 64-bit integer.
        EXPECT_EQ(uint256_t(EtherCall(network, ready, "eth_getBalance", { eth, "latest" }).get<std::string>()),
            uint256_t("10000000000000000000"));
        const json balanceOf = { { "to", ready.at("token") },
            { "data", kalvren::test::TestToken::BalanceOfCallData(accounts.at("USDT").at("address").get<std::string>()) } };
        // An eth_call runs the token's balance function on the node without sending a transaction,
        // so the check does not change the chain.
        EXPECT_EQ(uint256_t(EtherCall(network, ready, "eth_call", { balanceOf, "latest" }).get<std::string>()),
            uint256_t(1'000'000'000));

        // Each payment is a transaction from another address, listed where the wallet's history
        // looks: the balance alone would leave the history without the receipt.
        const struct {
            const char* action;
            std::string address;
            const char* value;
        } payments[] = { { "txlist", eth, "10000000000000000000" },
            { "tokentx", accounts.at("USDT").at("address").get<std::string>(), "1000000000" } };
        for (const auto& payment : payments) {
            SCOPED_TRACE(payment.action);
            const json listed = ExplorerList(network, ready, payment.action, payment.address);
            // No assertion ends the test here: the playground is still to be stopped.
            EXPECT_EQ(listed.size(), 1u) << listed.dump();
            for (const json& row : listed) {
                // The wallet's address is put in lower case first, because the comparison is by
                // exact text and the wallet may write it in mixed case.
                EXPECT_EQ(row.at("to"), QString::fromStdString(payment.address).toLower().toStdString());
                EXPECT_NE(row.at("from"), row.at("to"));
                // The explorer gives amounts as decimal text, so they are compared as strings and
                // not as numbers.
                EXPECT_EQ(row.at("value"), payment.value);
            }
        }
    }
    EXPECT_EQ(addresses.size(), 4u) << "two fresh wallets have addresses of their own";

    ::kill(static_cast<pid_t>(playground.processId()), SIGINT);
    // The exit status, the exit code, the child processes and the folders only mean something
    // after the playground has ended, so this wait comes before those checks.
    ASSERT_TRUE(playground.waitForFinished(60000));
    // A process that the signal itself killed would be reported as a crash; a normal exit with
    // code 0 shows that the playground caught the interrupt and ended by itself.
    EXPECT_EQ(playground.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(playground.exitCode(), 0) << playground.readAllStandardError().toStdString();
    for (const qint64 child : children)
        EXPECT_FALSE(kalvren::test::ProcessAlive(child)) << "process " << child << " outlived the playground";
    for (const char* variable : kConfinedVariables)
        EXPECT_EQ(Contents(outside.filePath(QString::fromLatin1(variable))), QStringList()) << variable;
}

} // namespace playground_peer_test
