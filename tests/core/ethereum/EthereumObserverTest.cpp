#include "ethereum/EthereumObserver.h"
#include "ethereum/EtherscanPingRequest.h"
#include "ethereum/RequestGasPriceResult.h"

#include "common/Log.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/HttpStandIn.h"
#include "support/TestFiles.h"

#include <QNetworkReply>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The observer against HTTP servers of the test's own that answer exactly what a test says:
// how answers reach their callers, what a caller that gives up leaves behind, the explorer's
// requests, and how pings decide the connection state.
namespace ethereum_observer_test {

using kalvren::core::Error;
using kalvren::core::api::INetworkService;
using kalvren::ethereum::EthereumObserver;
using kalvren::ethereum::EthereumObserverTiming;
using kalvren::test::CallOnWorker;
using kalvren::test::FixedConfigurator;
using kalvren::test::HttpStandIn;
using kalvren::test::SpinUntil;
using nlohmann::json;
using namespace std::chrono_literals;

// What one server answers, changed by the test while the server runs. A held answer waits
// until the test releases it.
struct Script {
    int status = 200;
    std::string body;
    bool held = false;
};

class ScriptedServer {
public:
    ScriptedServer()
    {
        const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
            Script script;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
                script = m_script;
                if (script.held)
                    m_released.wait(lock, [this] { return !m_holding; });
            }
            response.status = script.status;
            response.set_content(script.body, "application/json");
        };
        m_server.Server().Post("/", answer);
        m_server.Server().Get("/api", answer);
        m_server.Start();
    }
    // A held answer must not keep the server from stopping.
    ~ScriptedServer() { Release(); }

    void Answer(Script script)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = script.held;
        m_script = std::move(script);
    }
    // Lets the held answers go.
    void Release()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_holding = false;
        }
        m_released.notify_all();
    }
    std::vector<httplib::Request> Requests() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::string Url() const { return m_server.Url(); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holding = false;
    Script m_script;
    std::vector<httplib::Request> m_requests;
    // Last, so that it stops and joins its answering threads before what they read is gone.
    HttpStandIn m_server;
};

class EthereumObserverTest : public ::testing::Test {
protected:

    void MakeObserver(FixedConfigurator configurator, std::chrono::milliseconds requestTimeout = 2000ms)
    {
        this->configurator = std::make_unique<FixedConfigurator>(std::move(configurator));
        EthereumObserverTiming timing;
        timing.requestTimeout = requestTimeout;
        timing.pingIntervalMs = 100;
        timing.reconnectDelayMs = 100;
        timing.reconnectCeilingMs = 400;
        observer = std::make_unique<EthereumObserver>(this->configurator.get(), nullptr, timing);
        QObject::connect(observer.get(), &INetworkService::ConnectionNotification,
            [this](kalvren::core::api::NotificationType, const QString& text) {
                notifications.push_back(text.toStdString());
            });
        QObject::connect(observer.get(), &INetworkService::Disconnected, [this] { ++disconnections; });
    }

    // What a worker that asks for the gas price gets: the value or the error thrown.
    std::string AskGasPrice()
    {
        return CallOnWorker([this]() -> std::string {
            try {
                return "value " + observer->SendRequest<uint256_t, kalvren::web3::RequestGasPriceResult>().str();
            } catch (const Error& error) {
                return "error " + std::to_string(error.code) + " " + error.message;
            }
        });
    }

    std::string AskExplorerPing()
    {
        return CallOnWorker([this]() -> std::string {
            try {
                return "value " + observer->SendRequest<std::string, kalvren::etherscan::PingRequest>();
            } catch (const Error& error) {
                return "error " + std::to_string(error.code) + " " + error.message;
            }
        });
    }

    bool IsConnected() const { return observer->GetConnectionState() == INetworkService::ConnectionState::Connected; }

    ScriptedServer node;
    ScriptedServer explorer;
    // After the servers, so that it is gone, its connections closed, before they stop.
    std::unique_ptr<FixedConfigurator> configurator;
    std::unique_ptr<EthereumObserver> observer;
    std::vector<std::string> notifications;
    int disconnections = 0;
};

TEST_F(EthereumObserverTest, NodeAnswersReachTheirCallersAsValuesOrErrors)
{
    MakeObserver(FixedConfigurator::WithEthereum(node.Url()));
    struct Case {
        std::string name;
        Script answer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "value", { 200, R"({"jsonrpc":"2.0","id":"x","result":"0x2a"})" }, "value 42" },
        { "node error with HTTP error status",
            { 500, R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"header not found"}})" },
            "error -32000 header not found" },
        { "empty body", { 200, "" }, "error 2 Malformed JsonRpc answer;" },
        { "not JSON", { 502, "<html>Bad Gateway</html>" }, "error 2 Malformed JsonRpc answer;" },
        { "result of the wrong type", { 200, R"({"result":{"price":42}})" }, "error 2 Malformed JsonRpc answer;" },
        { "empty number", { 200, R"({"result":""})" }, "error 4 Empty number string" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node.Answer(c.answer);
        EXPECT_EQ(AskGasPrice(), c.expected);
        EXPECT_EQ(observer->PendingRequestCount(), 0u);
    }

    const auto requests = node.Requests();
    ASSERT_EQ(requests.size(), cases.size());
    EXPECT_EQ(requests[0].get_header_value("Content-Type"), "application/json");
    const json sent = json::parse(requests[0].body);
    EXPECT_EQ(sent["method"], "eth_gasPrice");
    EXPECT_EQ(requests[0].body.back(), '\n');
}

TEST_F(EthereumObserverTest, ACallerThatGivesUpLeavesTheTableAndTheLateAnswerChangesNothing)
{
    // The caller's wait leaves the late answer time to arrive before the reply's own time-out
    // (twice the wait) on a busy machine.
    MakeObserver(FixedConfigurator::WithEthereum(node.Url()), 2s);
    int finishedReplies = 0;
    QObject::connect(observer->findChild<kalvren::core::HttpClient*>(), &kalvren::core::HttpClient::Finished,
        [&] { ++finishedReplies; });
    node.Answer({ 200, R"({"result":"0x1"})", true });
    EXPECT_EQ(AskGasPrice(), "error 3 timeout");
    EXPECT_EQ(observer->PendingRequestCount(), 0u);
    node.Release();
    ASSERT_TRUE(SpinUntil([&] { return finishedReplies == 1; }, 60s)) << "the late answer was never handled";

    node.Answer({ 200, R"({"result":"0x2"})" });
    EXPECT_EQ(AskGasPrice(), "value 2");
    EXPECT_EQ(observer->PendingRequestCount(), 0u);
}

TEST_F(EthereumObserverTest, WithoutANodeAddressNothingIsSentAndTheCallerTimesOut)
{
    MakeObserver(FixedConfigurator::WithEthereum(""), 300ms);
    EXPECT_EQ(AskGasPrice(), "error 3 timeout");
    EXPECT_EQ(observer->PendingRequestCount(), 0u);
    EXPECT_TRUE(node.Requests().empty());
}

TEST_F(EthereumObserverTest, ExplorerRequestsGetTheConfiguredExplorerWithTheApiKey)
{
    MakeObserver(FixedConfigurator::WithEthereum(node.Url(), explorer.Url(), "KEY7"));
    explorer.Answer({ 200, R"({"status":"1","message":"OK","result":"120529110000000000000000000"})" });
    EXPECT_EQ(AskExplorerPing(), "value 120529110000000000000000000");
    const auto requests = explorer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api");
    EXPECT_EQ(requests[0].get_param_value("module"), "stats");
    EXPECT_EQ(requests[0].get_param_value("action"), "ethsupply");
    EXPECT_EQ(requests[0].get_param_value("apikey"), "KEY7");
}

TEST_F(EthereumObserverTest, TheApiKeyNeverReachesTheLogs)
{
    QTemporaryDir logs;
    kalvren::log::InitLoggers(kalvren::log::verbose, logs.path().toStdString());
    MakeObserver(FixedConfigurator::WithEthereum(node.Url(), explorer.Url(), "K3ysecret"));
    // A failed reply's error text names the whole address, query included.
    explorer.Answer({ 500, R"({"message":"down"})" });
    EXPECT_EQ(AskExplorerPing().rfind("error", 0), 0u);
    explorer.Answer({ 200, R"({"status":"1","message":"OK","result":"1"})" });
    EXPECT_EQ(AskExplorerPing(), "value 1");
    kalvren::log::InitLoggers(kalvren::log::none, logs.path().toStdString());

    ASSERT_EQ(explorer.Requests().at(0).get_param_value("apikey"), "K3ysecret");
    const QByteArray written = kalvren::test::ReadFolderFiles(logs.path());
    EXPECT_TRUE(written.contains("apikey=<api key>"));
    EXPECT_TRUE(written.contains("InternalServerError")) << "the failure is logged";
    EXPECT_FALSE(written.contains("K3ysecret"));
}

TEST_F(EthereumObserverTest, AReplyAbove16MebibytesIsRefused)
{
    // Moving and parsing 16 MiB takes a while on a loaded machine.
    MakeObserver(FixedConfigurator::WithEthereum(node.Url(), explorer.Url(), "KEY7"), 30s);
    const auto answerOf = [](std::size_t digits) {
        return R"({"status":"1","message":"OK","result":")" + std::string(digits, '7') + R"("})";
    };
    explorer.Answer({ 200, answerOf(17 * 1024 * 1024) });
    EXPECT_EQ(AskExplorerPing(), "error 2 reply larger than 16 MiB refused");
    // Just below the cap it is read.
    explorer.Answer({ 200, answerOf(16 * 1024 * 1024 - 100) });
    const std::string read = AskExplorerPing();
    EXPECT_EQ(read.substr(0, 20), "value 77777777777777");
    EXPECT_EQ(read.size(), std::string("value ").size() + 16 * 1024 * 1024 - 100);
    // The node's replies have the same cap.
    node.Answer({ 200, R"({"jsonrpc":"2.0","id":1,"result":"0x)" + std::string(17 * 1024 * 1024, '1') + R"("})" });
    EXPECT_EQ(AskGasPrice(), "error 2 reply larger than 16 MiB refused");
}

TEST_F(EthereumObserverTest, ExplorerRequestsFailAtOnceWithoutTheExplorerSettings)
{
    struct Case {
        std::string name;
        std::optional<std::string> address;
        std::optional<std::string> apiKey;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "no address", std::nullopt, std::string("KEY7"), "error 5 Invalid block explorer server address" },
        { "no API key", explorer.Url(), std::nullopt, "error 5 Invalid block explorer API key" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeObserver(FixedConfigurator::WithEthereum(node.Url(), c.address, c.apiKey));
        EXPECT_EQ(AskExplorerPing(), c.expected);
    }
    EXPECT_TRUE(explorer.Requests().empty());
}

// A node that fails from the first ping on is told as one that went away is: its owner learns
// that it is not reached.
TEST_F(EthereumObserverTest, ANodeThatNeverAnswersIsReportedUnconnected)
{
    MakeObserver(FixedConfigurator::WithEthereum(node.Url(), explorer.Url(), "KEY7"));
    node.Answer({ 503, "" });
    explorer.Answer({ 200, R"({"status":"1","result":"1"})" });
    observer->Start();
    EXPECT_TRUE(SpinUntil(
        [this] {
            // The report names the failure: "web3 unconnected - ServiceUnavailableError".
            return std::find(notifications.begin(), notifications.end(),
                       "EthereumObserver service: web3 unconnected - ServiceUnavailableError")
                != notifications.end();
        },
        5s));
    EXPECT_FALSE(IsConnected());
}

TEST_F(EthereumObserverTest, NodePingsDecideTheConnectionState)
{
    MakeObserver(FixedConfigurator::WithEthereum(node.Url(), explorer.Url(), "KEY7"));
    node.Answer({ 200, R"({"result":"Ganache/v7.9.2"})" });
    explorer.Answer({ 200, R"({"status":"1","result":"1"})" });
    observer->Start();
    ASSERT_TRUE(SpinUntil([this] { return IsConnected(); }, 5s));
    EXPECT_EQ(notifications.front(), "EthereumObserver service: connected");
    const int disconnectionsWhileUp = disconnections;

    // The third failed ping in a row turns the state, and attempts to reach the node follow.
    node.Answer({ 503, "" });
    ASSERT_TRUE(SpinUntil([this] { return !IsConnected(); }, 5s));
    EXPECT_GT(disconnections, disconnectionsWhileUp);
    EXPECT_NE(std::find(notifications.begin(), notifications.end(), "EthereumObserver service: web3 unconnected"),
        notifications.end());
    EXPECT_TRUE(SpinUntil(
        [this] {
            return std::find(notifications.begin(), notifications.end(), "EthereumObserver service: reconnect")
                != notifications.end();
        },
        5s));

    node.Answer({ 200, R"({"result":"Ganache/v7.9.2"})" });
    ASSERT_TRUE(SpinUntil([this] { return IsConnected(); }, 5s));

    // Pings are judged by their replies and never wait in the table of requests.
    EXPECT_EQ(observer->PendingRequestCount(), 0u);
    // Pings still under way when the service stops do not connect it again.
    observer->Stop();
    kalvren::test::Spin(300ms);
    EXPECT_FALSE(IsConnected());
}

} // namespace ethereum_observer_test
