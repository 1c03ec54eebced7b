#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Keys.h"
#include "accounts/aleth/Transaction.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestBalancePending.h"
#include "ethereum/RequestBlockNumberResult.h"
#include "ethereum/RequestBroadcastTransactionResult.h"
#include "ethereum/RequestContractAddressByHash.h"
#include "ethereum/RequestContractBalance.h"
#include "ethereum/RequestGasPriceResult.h"
#include "ethereum/RequestNonceResultLatest.h"
#include "ethereum/RequestNonceResultPending.h"
#include "ethereum/RequestReceiptStatus.h"
#include "ethereum/RequestTransactionByHash.h"
#include "ethereum/RequestTxBlockNumberByHash.h"

#include "support/DelayRelay.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/Ganache.h"
#include "support/HttpStandIn.h"
#include "support/LogCapture.h"
#include "support/TestCertificate.h"

#include <QRegularExpression>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// The observer and the node's request records against a real ganache node on loopback: every
// query, pending states (mining stopped), contract creations that succeed and fail, the node's
// own errors, the connection following the node away and back, and a TLS front.
namespace ethereum_observer_peer_test {

using dev::u256;
using kalvren::core::Error;
using kalvren::core::api::INetworkService;
using kalvren::ethereum::EthereumObserver;
using kalvren::ethereum::EthereumObserverTiming;
using kalvren::test::CallOnWorker;
using kalvren::test::FixedConfigurator;
using kalvren::test::Ganache;
using kalvren::test::GanacheOptions;
using kalvren::test::HttpStandIn;
using kalvren::test::SpinUntil;
using kalvren::test::TestCertificate;
using nlohmann::json;
using namespace std::chrono_literals;
namespace web3 = kalvren::web3;

// Creation code of a contract whose every call returns the 32-byte word 42.
const std::string kReturns42Code = "0x600a600c600039600a6000f3602a60005260206000f3";
// Creation code that reverts at once.
const std::string kRevertingCode = "0x60006000fd";
const std::string kUnknownHash = "0x" + std::string(64, '7');

template <typename T> using Outcome = std::variant<T, Error>;

template <typename T> const T& ValueOf(const Outcome<T>& outcome)
{
    if (const auto* error = std::get_if<Error>(&outcome))
        throw std::runtime_error("error " + std::to_string(error->code) + " " + error->message);
    return std::get<T>(outcome);
}

template <typename T> std::string ErrorOf(const Outcome<T>& outcome)
{
    const auto* error = std::get_if<Error>(&outcome);
    return error ? std::to_string(error->code) + " " + error->message : "no error";
}

class EthereumObserverPeerTest : public ::testing::Test {
protected:
    EthereumObserverPeerTest()
        : m_node(std::make_unique<Ganache>())
    {
    }

    void MakeObserver(FixedConfigurator configurator)
    {
        m_configurator = std::make_unique<FixedConfigurator>(std::move(configurator));
        EthereumObserverTiming timing;
        timing.pingIntervalMs = 200;
        timing.reconnectDelayMs = 200;
        timing.reconnectCeilingMs = 1000;
        m_observer = std::make_unique<EthereumObserver>(m_configurator.get(), nullptr, timing);
        QObject::connect(m_observer.get(), &INetworkService::ConnectionNotification,
            [this](kalvren::core::api::NotificationType, const QString& text) {
                m_notifications.push_back(text.toStdString());
            });
    }

    // Asks from a worker thread, as the accounts and the swap processor do.
    template <typename T, typename Request, typename... Args> Outcome<T> Ask(Args... args)
    {
        if (!m_observer)
            MakeObserver(FixedConfigurator::WithEthereum(m_node->Url()));
        return CallOnWorker([this, args...]() -> Outcome<T> {
            try {
                return m_observer->SendRequest<T, Request>(args...);
            } catch (const Error& error) {
                return error;
            }
        });
    }

    // Signs a transaction of account 0 and broadcasts it through the observer; its hash.
    std::string Broadcast(const dev::eth::TransactionSkeleton& fields)
    {
        dev::eth::TransactionSkeleton skeleton = fields;
        skeleton.from = dev::toAddress(dev::toPublic(m_secret));
        skeleton.nonce = m_nextNonce++;
        skeleton.gasPrice = Ganache::kGasPrice;
        const dev::eth::Transaction transaction(skeleton, m_secret);
        const dev::bytes raw = transaction.encode(dev::eth::SignatureAppended);
        const auto hash
            = Ask<std::string, web3::RequestBroadcastTransactionResult>(dev::toHex(raw.begin(), raw.end(), "0x"));
        const dev::FixedHash<32> expected = transaction.sha3();
        EXPECT_EQ(ValueOf(hash), dev::toHex(expected.begin(), expected.end(), "0x"));
        return ValueOf(hash);
    }

    std::string Transfer(const std::string& to, u256 value)
    {
        dev::eth::TransactionSkeleton skeleton;
        skeleton.to = dev::toAddress(to);
        skeleton.value = value;
        skeleton.gas = 21000;
        return Broadcast(skeleton);
    }

    std::string Create(const std::string& code)
    {
        dev::eth::TransactionSkeleton skeleton;
        skeleton.creation = true;
        skeleton.data = dev::fromHex(code, dev::WhenError::Raise);
        skeleton.gas = 100000;
        return Broadcast(skeleton);
    }

    bool IsConnected() const { return m_observer->GetConnectionState() == INetworkService::ConnectionState::Connected; }

    std::unique_ptr<Ganache> m_node;
    std::unique_ptr<FixedConfigurator> m_configurator;
    std::unique_ptr<EthereumObserver> m_observer;
    std::vector<std::string> m_notifications;
    const dev::Secret m_secret { dev::fromHex(Ganache::AccountSecret(0), dev::WhenError::Raise) };
    u256 m_nextNonce = 0;
};

TEST_F(EthereumObserverPeerTest, AccountQueriesGiveWhatTheNodeHolds)
{
    const std::string account = Ganache::AccountAddress(0);
    EXPECT_EQ(ValueOf(Ask<uint256_t, web3::RequestGasPriceResult>()), Ganache::kGasPrice);
    EXPECT_EQ(ValueOf(Ask<uint256_t, web3::RequestBalancePending>(account)), m_node->GetBalance(account));
    EXPECT_EQ(ValueOf(Ask<uint128_t, web3::RequestNonceResultPending>(account)), 0);
    EXPECT_EQ(ValueOf(Ask<uint128_t, web3::RequestNonceResultLatest>(account)), 0);
    EXPECT_EQ(ValueOf(Ask<uint128_t, web3::RequestBlockNumberResult>()), 0);
}

TEST_F(EthereumObserverPeerTest, APendingTransactionHasNoReceiptNoBlockAndNoMinedNonceUntilMined)
{
    const std::string account = Ganache::AccountAddress(0);
    const std::string recipient = Ganache::AccountAddress(1);
    m_node->Rpc("miner_stop");
    const std::string hash = Transfer(recipient, 1000);

    // ganache counts no pool transaction in its "pending" nonce (its pending state is its latest
    // block), so only the mined count is certain here; the tag each record asks for is checked
    // by the request-text test.
    EXPECT_EQ(ValueOf(Ask<uint128_t, web3::RequestNonceResultLatest>(account)), 0);
    EXPECT_EQ(ErrorOf(Ask<bool, web3::RequestReceiptStatus>(hash)), "4 Transaction receipt not found");
    EXPECT_EQ(ErrorOf(Ask<std::string, web3::RequestContractAddressByHash>(hash)), "4 Transaction receipt not found");
    EXPECT_EQ(ValueOf(Ask<uint128_t, web3::RequestTxBlockNumberByHash>(hash)), 0);
    const auto pending = ValueOf(Ask<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(hash));
    EXPECT_EQ(pending.hash, hash);
    EXPECT_EQ(pending.nonce, "0x0");
    EXPECT_EQ(pending.to, recipient);
    EXPECT_EQ(pending.value, "0x3e8");
    EXPECT_EQ(pending.gasPrice, "0x3b9aca00");
    EXPECT_TRUE(pending.blockHash.empty());
    EXPECT_TRUE(pending.blockNumber.empty());
    EXPECT_TRUE(pending.transactionIndex.empty());

    m_node->Rpc("miner_start");
    ASSERT_TRUE(SpinUntil([&] { return !m_node->GetTransactionReceipt(hash).is_null(); }, 10s));

    EXPECT_EQ(ValueOf(Ask<uint128_t, web3::RequestNonceResultLatest>(account)), 1);
    EXPECT_EQ(ValueOf(Ask<uint128_t, web3::RequestNonceResultPending>(account)), 1);
    EXPECT_TRUE(ValueOf(Ask<bool, web3::RequestReceiptStatus>(hash)));
    EXPECT_EQ(ErrorOf(Ask<std::string, web3::RequestContractAddressByHash>(hash)), "4 No contract created");
    const uint128_t block = ValueOf(Ask<uint128_t, web3::RequestTxBlockNumberByHash>(hash));
    const uint128_t head = ValueOf(Ask<uint128_t, web3::RequestBlockNumberResult>());
    EXPECT_EQ(block, 1);
    EXPECT_EQ(head, block); // so the transaction has one confirmation
    const auto mined = ValueOf(Ask<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(hash));
    EXPECT_EQ(mined.blockNumber, "0x1");
    EXPECT_FALSE(mined.blockHash.empty());
    EXPECT_EQ(mined.transactionIndex, "0x0");
}

TEST_F(EthereumObserverPeerTest, AContractAddressComesOnlyFromASucceededCreation)
{
    const std::string created = Create(kReturns42Code);
    const std::string address = ValueOf(Ask<std::string, web3::RequestContractAddressByHash>(created));
    EXPECT_EQ(address, m_node->GetTransactionReceipt(created).value("contractAddress", ""));
    const auto creation = ValueOf(Ask<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(created));
    EXPECT_TRUE(creation.to.empty());
    EXPECT_EQ(creation.input, kReturns42Code);
    const std::string balanceOf = "0x70a08231" + std::string(24, '0') + Ganache::AccountAddress(0).substr(2);
    EXPECT_EQ(ValueOf(Ask<uint256_t, web3::RequestContractBalance>(address, balanceOf, web3::BlockTag::Pending)), 42);

    // The node names an address for a reverted creation too, where no contract exists.
    const std::string reverted = Create(kRevertingCode);
    const json receipt = m_node->GetTransactionReceipt(reverted);
    ASSERT_EQ(receipt.value("status", ""), "0x0");
    ASSERT_TRUE(receipt["contractAddress"].is_string());
    EXPECT_EQ(ErrorOf(Ask<std::string, web3::RequestContractAddressByHash>(reverted)), "4 Transaction failed");
    EXPECT_FALSE(ValueOf(Ask<bool, web3::RequestReceiptStatus>(reverted)));
}

TEST_F(EthereumObserverPeerTest, UnknownTransactionsAndRefusalsAreErrorsOrZero)
{
    EXPECT_EQ(ErrorOf(Ask<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(kUnknownHash)),
        "4 Transaction not found");
    EXPECT_EQ(ValueOf(Ask<uint128_t, web3::RequestTxBlockNumberByHash>(kUnknownHash)), 0);
    EXPECT_EQ(
        ErrorOf(Ask<std::string, web3::RequestContractAddressByHash>(kUnknownHash)), "4 Transaction receipt not found");

    // The node's own error object, code and message as it gave them.
    const auto refused = Ask<std::string, web3::RequestBroadcastTransactionResult>(std::string("0x1234"));
    ASSERT_TRUE(std::holds_alternative<Error>(refused));
    const Error& error = std::get<Error>(refused);
    EXPECT_LT(error.code, 0);
    EXPECT_FALSE(error.message.empty());
    EXPECT_EQ(m_observer->PendingRequestCount(), 0u);
}

TEST_F(EthereumObserverPeerTest, TheConnectionFollowsTheNodeAwayAndBack)
{
    HttpStandIn explorer;
    explorer.Server().Get("/api", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"status":"1","message":"OK","result":"1"})", "application/json");
    });
    explorer.Start();
    MakeObserver(FixedConfigurator::WithEthereum(m_node->Url(), explorer.Url(), "KEY7"));
    m_observer->Start();
    ASSERT_TRUE(SpinUntil([this] { return IsConnected(); }, 10s));

    const quint16 port = m_node->Port();
    m_node.reset();
    ASSERT_TRUE(SpinUntil([this] { return !IsConnected(); }, 10s));
    EXPECT_NE(std::find(m_notifications.begin(), m_notifications.end(), "EthereumObserver service: web3 unconnected"),
        m_notifications.end());

    GanacheOptions sameServer;
    sameServer.port = port;
    m_node = std::make_unique<Ganache>(sameServer);
    ASSERT_TRUE(SpinUntil([this] { return IsConnected(); }, 10s));
    EXPECT_EQ(ValueOf(Ask<uint256_t, web3::RequestGasPriceResult>()), Ganache::kGasPrice);
    m_observer->Stop();
}

// The node and the explorer each behind a link that holds every byte back 2 s each way: pings
// slower than their interval are waited for, so the observer connects and stays connected, and
// requests and a broadcast are answered without an error.
TEST_F(EthereumObserverPeerTest, OverLinksAddingTwoSecondsEachWayTheObserverConnectsAndIsAnswered)
{
    HttpStandIn explorer;
    explorer.Server().Get("/api", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"status":"1","message":"OK","result":"1"})", "application/json");
    });
    explorer.Start();
    // The stand-in waits for a request longer than the link takes to bring it.
    explorer.HoldIdleConnections(5s);
    kalvren::test::DelayRelay nodeLink(m_node->Port(), 2s);
    kalvren::test::DelayRelay explorerLink(static_cast<std::uint16_t>(QUrl(QString::fromStdString(explorer.Url())).port()), 2s);
    MakeObserver(FixedConfigurator::WithEthereum("http://127.0.0.1:" + std::to_string(nodeLink.Port()),
        "http://127.0.0.1:" + std::to_string(explorerLink.Port()), "KEY7"));
    int disconnections = 0;
    QObject::connect(m_observer.get(), &INetworkService::Disconnected, [&] { ++disconnections; });
    m_observer->Start();
    ASSERT_TRUE(SpinUntil([this] { return IsConnected(); }, 60s));
    EXPECT_EQ(ValueOf(Ask<uint256_t, web3::RequestGasPriceResult>()), Ganache::kGasPrice);
    Transfer("0x1111111111111111111111111111111111111111", 1);
    // Pings go on meanwhile, each slower than its 200 ms interval.
    kalvren::test::Spin(5s);
    EXPECT_TRUE(IsConnected());
    EXPECT_EQ(disconnections, 0);
    for (const std::string& notification : m_notifications)
        EXPECT_EQ(notification.find("unconnected"), std::string::npos) << notification;
    m_observer->Stop();
}

// Two minutes of an outage of the node, then of the explorer, at a tenth of the pace (waits from
// 100 ms up to 6 s instead of from 1 s up to a minute, pings every half second): the attempts back
// off, about eight and not one a second; the outage is logged once as it begins and once as it
// ends, with its count, and told once as it begins and once as it ends; the observer comes back
// by itself once the link does, within 20 s: no attempt waits out its 30 s deadline (Qt's own
// HTTP client lost some of the explorer's whose new connection the cut reset).
TEST_F(EthereumObserverPeerTest, AnOutageIsLoggedOnceAsItBeginsAndOnceAsItEndsWhileTheAttemptsBackOff)
{
    struct Case {
        const char* service;
        bool explorerCut;
        // The notice of one attempt ends with it.
        const char* attempt;
        const char* loggedBack;
        const char* toldDown;
        // The notice that tells the return starts with it.
        const char* toldBack;
    };
    const Case cases[] = {
        { "node", false, ": reconnect", "The node is reachable again after", "EthereumObserver service: web3 unconnected",
            "EthereumObserver service: connected" },
        { "explorer", true, ": etherscan reconnect", "The block explorer is reachable again after",
            "EthereumObserver service: etherscan unconnected", "EthereumObserver service: etherscan reachable again after" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        const kalvren::test::LogCapture logs(kalvren::log::warning);
        HttpStandIn explorer;
        explorer.Server().Get("/api", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"status":"1","message":"OK","result":"1"})", "application/json");
        });
        explorer.Start();
        kalvren::test::DelayRelay nodeLink(m_node->Port());
        kalvren::test::DelayRelay explorerLink(static_cast<std::uint16_t>(QUrl(QString::fromStdString(explorer.Url())).port()));
        kalvren::test::DelayRelay& cut = c.explorerCut ? explorerLink : nodeLink;
        m_configurator = std::make_unique<FixedConfigurator>(FixedConfigurator::WithEthereum(
            "http://127.0.0.1:" + std::to_string(nodeLink.Port()), "http://127.0.0.1:" + std::to_string(explorerLink.Port()),
            "KEY7"));
        EthereumObserverTiming tenth;
        tenth.pingIntervalMs = 500;
        tenth.reconnectDelayMs = 100;
        tenth.reconnectCeilingMs = 6000;
        m_observer = std::make_unique<EthereumObserver>(m_configurator.get(), nullptr, tenth);
        // Counted here, not at the relay: on a shared machine others' clients may knock at its port.
        int attempts = 0;
        std::vector<std::string> told;
        QObject::connect(m_observer.get(), &INetworkService::ConnectionNotification,
            [&](kalvren::core::api::NotificationType, const QString& text) {
                attempts += text.endsWith(QLatin1String(c.attempt)) ? 1 : 0;
                told.push_back(text.toStdString());
            });
        const auto toldCount = [&](const std::string& start) {
            return std::count_if(told.begin(), told.end(), [&](const std::string& text) { return text.rfind(start, 0) == 0; });
        };
        m_observer->Start();
        ASSERT_TRUE(SpinUntil([this] { return IsConnected(); }, 20s));

        told.clear();
        cut.Cut();
        ASSERT_TRUE(SpinUntil([&] { return toldCount(c.toldDown) > 0; }, 20s));
        attempts = 0;
        // The outage itself: its length is the scenario, not a wait for an event.
        kalvren::test::Spin(12s);
        EXPECT_GE(attempts, 5);
        EXPECT_LE(attempts, 11);
        cut.Restore();
        ASSERT_TRUE(SpinUntil([&] { return toldCount(c.toldBack) > 0; }, 20s));
        EXPECT_TRUE(IsConnected());
        EXPECT_EQ(ValueOf(Ask<uint256_t, web3::RequestGasPriceResult>()), Ganache::kGasPrice);
        // The wallet's own stop is no outage.
        m_observer->Stop();

        const QStringList lines = logs.Lines("ethereumobserver.log");
        const QStringList warnings = lines.filter(QRegularExpression(QStringLiteral("^\\S+ \\S+ (WARN|ERROR|FATAL) ")));
        EXPECT_EQ(warnings.size(), 2) << lines.join('\n').toStdString();
        const QStringList reached = lines.filter(QString::fromLatin1(c.loggedBack));
        ASSERT_EQ(reached.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(
            reached.front().contains(QRegularExpression(QStringLiteral("after [1-2][0-9] s, ([5-9]|1[0-4]) attempts"))))
            << reached.front().toStdString();
        EXPECT_EQ(toldCount(c.toldDown), 1);
        EXPECT_EQ(toldCount(c.toldBack), 1);
        m_observer.reset();
    }
}

// Lets a TLS server with the given certificate pass the node's JSON-RPC on to ganache.
class TlsFront {
public:
    TlsFront(const TestCertificate& certificate, const std::string& nodeUrl)
        : m_node(nodeUrl)
        , m_server(certificate)
    {
        m_server.Server().Post("/", [this](const httplib::Request& request, httplib::Response& response) {
            const auto answer = m_node.Post("/", request.body, "application/json");
            if (!answer) {
                response.status = 502;
                return;
            }
            response.status = answer->status;
            response.set_content(answer->body, "application/json");
        });
        m_server.Start();
    }

    std::string Url() const { return m_server.Url(); }

private:
    httplib::Client m_node;
    // Last, so that it stops and joins its answering threads before the client they use is gone.
    HttpStandIn m_server;
};

TEST_F(EthereumObserverPeerTest, ThroughATlsFrontOnlyASelfSignedCertificateOfAnotherNameIsAccepted)
{
    struct Case {
        std::string name;
        QString commonName;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "certificate of another name", QStringLiteral("ethereum-test"), "value" },
        // A self-signed certificate of the right name is refused: only the pair of complaints is accepted.
        { "certificate of the host's name", QStringLiteral("127.0.0.1"), "2 Malformed JsonRpc answer;" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestCertificate certificate(c.commonName);
        const TlsFront front(certificate, m_node->Url());
        MakeObserver(FixedConfigurator::WithEthereum(front.Url()));
        const auto price = Ask<uint256_t, web3::RequestGasPriceResult>();
        if (c.expected == "value")
            EXPECT_EQ(ValueOf(price), Ganache::kGasPrice);
        else
            EXPECT_EQ(ErrorOf(price), c.expected);
        m_observer.reset();
    }
}

} // namespace ethereum_observer_peer_test
