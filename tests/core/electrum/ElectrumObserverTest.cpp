/*
 * Drives a real observer over TLS against a line server owned by the test and checks what comes
 * out: results, errors, signals, connection state and the pending-request count. The fixture
 * builds server, configurator and observer but leaves the observer unstarted, so a test decides
 * when the connection begins. A connected test first answers the version handshake, then sends a
 * balance request from a worker thread, reads its id at the server, writes bytes built around that
 * id and collects the worker's outcome. The reading helpers share one cursor over the lines the
 * server has received, so requests must be taken in the order they arrive.
 */
#include "electrum/ElectrumObserver.h"
#include "electrum/RequestBalanceMessage.h"
#include "electrum/ServerVersion.h"
#include "electrum/SubscribeScriptHashMessage.h"

#include "common/Log.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/TestFiles.h"
#include "support/TlsLineServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <future>
#include <memory>
#include <variant>

// The observer against a TLS server in the test's own process, which writes exactly the bytes
// a test gives it: framing, matching, bad lines, reconnection and the certificate rule.
namespace electrum_observer_test {

using kalvren::core::Error;
using kalvren::core::api::INetworkService;
using kalvren::electrum::ElectrumObserver;
using kalvren::electrum::btc_balance::BtcBalance;
using kalvren::test::FixedConfigurator;
using kalvren::test::SpinUntil;
using kalvren::test::TestCertificate;
using kalvren::test::TlsLineServer;
using nlohmann::json;
using namespace std::chrono_literals;

// The tests pick out requests by their id and never look for this value in a received line.
const std::string kScriptHash = "8b01df4e368ea28f8dc0423bcf7a4923e3a12d307c875e47a0cfbf90b5c39161";

using BalanceOutcome = std::variant<BtcBalance, Error>;

QUrl AddressOf(const TlsLineServer& server) { return QUrl(QStringLiteral("ssl://127.0.0.1:%1").arg(server.Port())); }

// Owns both ends of the connection. The observer holds a raw pointer to the configurator, and the
// signal handlers write into the fixture's vectors, so both must outlive the observer.
class ElectrumObserverTest : public ::testing::Test {
protected:
    // A short deadline, so that the handshake a server leaves unanswered fails within the test.
    static kalvren::electrum::ElectrumObserverTiming QuickTiming()
    {
        kalvren::electrum::ElectrumObserverTiming timing;
        // The test with the unanswered handshake waits up to 10 s for the drop, so this has to
        // stay well below that.
        timing.deadline.floor = 2s;
        return timing;
    }

    static void SetUpTestSuite() { certificate = std::make_unique<TestCertificate>(QStringLiteral("electrum-test")); }
    static void TearDownTestSuite() { certificate.reset(); }

    void SetUp() override
    {
        // The order is fixed: the configurator needs the port of a live server, and the observer
        // needs the configurator.
        server = std::make_unique<TlsLineServer>(*certificate);
        configurator = std::make_unique<FixedConfigurator>(FixedConfigurator::WithBitcoinNode(AddressOf(*server)));
        observer = std::make_unique<ElectrumObserver>(configurator.get(), "bitcoin", nullptr, QuickTiming());
        // Both handlers are attached before any test calls Start(), so the first notification is
        // not missed. They have no context object, so they run in the thread that emits, and they
        // end with this observer: a test that replaces it must connect again.
        QObject::connect(observer.get(), &INetworkService::ConnectionNotification,
            [this](kalvren::core::api::NotificationType, const QString& text) { connectionNotifications.push_back(text); });
        QObject::connect(observer.get(), &ElectrumObserver::NewNotification,
            [this](const QByteArray& notification) { serverNotifications.push_back(notification); });
    }

    void TearDown() override
    {
        // The explicit reset matters. The vectors are declared after the observer, so left to the
        // destructor they would go first, and a signal emitted while the observer shuts down would
        // append to a dead vector. The configurator stays until the fixture itself is destroyed,
        // which keeps the observer's pointer valid.
        observer.reset();
        server.reset();
    }

    // Starts the observer and accepts the "server.version" it opens the connection with.
    void StartAndConnect()
    {
        observer->Start();
        AcceptVersion();
    }

    // Plays the server's half of the handshake: takes the next line, echoes its id and returns the
    // pair of server software and agreed protocol. It serves any new connection, so a test calls
    // it again after Reconnect().
    void AcceptVersion()
    {
        const json request = NextRequest();
        ASSERT_EQ(request.value("method", ""), "server.version");
        server->Write(Answer(request["id"].get<std::string>(), json::array({ "test-server 1.0", "1.6" })));
        ASSERT_TRUE(SpinUntil(
            [this] {
                return server->HasClient()
                    && observer->GetConnectionState() == INetworkService::ConnectionState::Connected;
            },
            10s));
    }

    // The next line that reaches the server, parsed; null when none comes or it is no JSON.
    json NextRequest(std::chrono::milliseconds timeout = 5s)
    {
        // The received lines are read through a cursor and not removed. After the handshake
        // linesSeen is 1, so the next call waits for a second line, reads index 1 and leaves 2.
        // The cursor is not reset on reconnection, so the server's list has to keep growing across
        // connections.
        const std::size_t seen = linesSeen;
        // A fatal ASSERT cannot be used in a function that returns a value, hence the second size
        // check, which keeps the index below in range.
        EXPECT_TRUE(SpinUntil([&] { return server->ReceivedLines().size() > seen; }, timeout));
        if (server->ReceivedLines().size() <= seen)
            return nullptr;
        linesSeen = seen + 1;
        // With exceptions turned off, text that does not parse gives a discarded value, for which
        // is_object() is false just as it is for null.
        return json::parse(server->ReceivedLines()[seen].toStdString(), nullptr, false);
    }

    // The closing newline is what ends a message for the observer; dump() itself puts no line
    // break in the text.
    static QByteArray Answer(const std::string& id, const json& result)
    {
        return QByteArray::fromStdString(json { { "jsonrpc", "2.0" }, { "result", result }, { "id", id } }.dump()) + "\n";
    }

    // Sends a balance request from a worker thread, as the account does.
    std::future<BalanceOutcome> SendBalanceRequest()
    {
        // The async policy is essential. A deferred call would never become ready in Wait(), and
        // would run SendRequest on the test's own thread, which the observer is expected to
        // reject.
        return std::async(std::launch::async, [this]() -> BalanceOutcome {
            // An Error becomes an ordinary value, so tests can check its code and message. An
            // exception of another type stays in the future and is thrown again by get().
            try {
                return observer->SendRequest<BtcBalance, RequestBalanceMessage>(kScriptHash);
            } catch (const Error& error) {
                return error;
            }
        });
    }

    // The id of the next request line that reaches the server.
    std::string NextRequestId()
    {
        // Call it after sending the request. An empty string stands for a line that did not come,
        // did not parse or has no string id.
        const json line = NextRequest();
        return line.is_object() && line["id"].is_string() ? line["id"].get<std::string>() : std::string();
    }

    // The confirmed amount doubles as a marker: tests give successive answers different amounts,
    // so a result shows which answer reached the caller.
    static QByteArray BalanceAnswer(const std::string& id, int confirmed)
    {
        return Answer(id, { { "confirmed", confirmed }, { "unconfirmed", 0 } });
    }

    static BalanceOutcome Wait(std::future<BalanceOutcome>& outcome)
    {
        // Polls with a zero wait instead of blocking in get(): the observer was created on this
        // thread, so its Qt events are delivered here and would stall while the thread was
        // blocked. get() empties the future, so an outcome can be collected once.
        EXPECT_TRUE(SpinUntil([&] { return outcome.wait_for(0s) == std::future_status::ready; }, 15s));
        return outcome.get();
    }

    static void ExpectConfirmed(const BalanceOutcome& outcome, int confirmed, const std::string& context)
    {
        // The streamed operands are evaluated only when the assertion fails, which is when the
        // variant holds an Error. The fatal form also keeps the next line from reading a balance
        // that is not there.
        ASSERT_TRUE(std::holds_alternative<BtcBalance>(outcome))
            << context << ": error " << std::get<Error>(outcome).code << " " << std::get<Error>(outcome).message;
        EXPECT_EQ(std::get<BtcBalance>(outcome).confirmed, confirmed) << context;
    }

    static inline std::unique_ptr<TestCertificate> certificate;
    std::unique_ptr<TlsLineServer> server;
    std::unique_ptr<FixedConfigurator> configurator;
    std::unique_ptr<ElectrumObserver> observer;
    std::size_t linesSeen = 0;
    std::vector<QString> connectionNotifications;
    std::vector<QByteArray> serverNotifications;
};

TEST_F(ElectrumObserverTest, ConnectsThroughASelfSignedCertificateWithAnotherNameAndReportsIt)
{
    StartAndConnect();
    EXPECT_EQ(observer->GetServiceState(), kalvren::core::api::IService::ServiceState::Running);
    ASSERT_FALSE(connectionNotifications.empty());
    // Checking the front entry also shows that nothing else, such as a certificate error, was
    // reported before the connection.
    EXPECT_EQ(connectionNotifications.front(), QStringLiteral("ElectrumObserver service: connected"));
}

TEST_F(ElectrumObserverTest, EachConnectionOpensWithServerVersionAndCountsOnlyOnceItIsAccepted)
{
    observer->Start();
    // The second round repeats the checks on a fresh connection, so an agreed version left over
    // from the first would show: 1.4.3 must give way to 1.6.
    for (int connection = 1; connection <= 2; ++connection) {
        SCOPED_TRACE(connection);
        const json request = NextRequest();
        ASSERT_TRUE(request.is_object());
        EXPECT_EQ(request["method"], "server.version");
        // The second parameter is the range of protocols offered, lowest first.
        EXPECT_EQ(request["params"],
            json::array({ kalvren::electrum::server_version::ClientName(), json::array({ "1.4", "1.6" }) }));
        // rfind with position 0 can match only at the very start, so this is a prefix test that
        // leaves the rest of the name open.
        EXPECT_EQ(request["params"][0].get<std::string>().rfind("kalvren ", 0), 0u);
        // Workers ask nothing before the server has accepted the client.
        EXPECT_EQ(observer->GetConnectionState(), INetworkService::ConnectionState::Disconnected);
        // Each connection keeps what its own server agreed: 1.4.3, then 1.6.
        const std::string agreed = connection == 1 ? "1.4.3" : "1.6";
        server->Write(Answer(request["id"].get<std::string>(), json::array({ "test-server 1.0", agreed })));
        ASSERT_TRUE(SpinUntil(
            [this] { return observer->GetConnectionState() == INetworkService::ConnectionState::Connected; }, 5s));
        EXPECT_EQ(observer->AgreedProtocol(), agreed);

        auto outcome = SendBalanceRequest();
        const std::string id = NextRequestId();
        // The amounts are 11 and then 12, so an answer from the first connection cannot pass for
        // one from the second.
        server->Write(BalanceAnswer(id, 10 + connection));
        ExpectConfirmed(Wait(outcome), 10 + connection, "after the handshake");
        if (connection == 1) {
            observer->Reconnect();
            // HasClient() alone could still be true for the old connection; the count of 2 shows
            // that the new one has arrived.
            ASSERT_TRUE(SpinUntil([&] { return server->ConnectionCount() == 2 && server->HasClient(); }, 10s));
        }
    }
}

// A refusal is what protocol 1.6 servers answer a client they do not serve; silence leaves the
// client without a usable connection just the same. Either drops the connection, and the next
// attempt follows after the reconnect delay.
TEST_F(ElectrumObserverTest, AConnectionWhoseServerVersionIsRefusedOrUnansweredIsDropped)
{
    observer->Start();
    const json refused = NextRequest();
    ASSERT_EQ(refused.value("method", ""), "server.version");
    // The error echoes the handshake's own id, so it is matched to that request and not treated as
    // a stray line.
    server->Write(QByteArray::fromStdString(json { { "jsonrpc", "2.0" },
                                                { "error", { { "code", 1 }, { "message", "unsupported protocol version" } } },
                                                { "id", refused["id"] } }
                                                .dump())
        + "\n");
    ASSERT_TRUE(SpinUntil([&] { return !server->HasClient(); }, 5s)) << "the refused connection was not dropped";
    EXPECT_EQ(observer->GetConnectionState(), INetworkService::ConnectionState::Disconnected);

    // The next attempt opens with the handshake again; left unanswered, it is dropped at the
    // link's deadline.
    const json unanswered = NextRequest(10s);
    ASSERT_EQ(unanswered.value("method", ""), "server.version");
    // A handshake is a new request on each attempt, so a late answer to the refused one could not
    // be taken for this one's.
    EXPECT_NE(unanswered["id"], refused["id"]);
    EXPECT_EQ(server->ConnectionCount(), 2);
    // Nothing is written this time. The 2 s floor from QuickTiming() is what lets the drop happen
    // inside this wait.
    ASSERT_TRUE(SpinUntil([&] { return !server->HasClient(); }, 10s)) << "the unanswered connection was not dropped";
    EXPECT_EQ(observer->GetConnectionState(), INetworkService::ConnectionState::Disconnected);
}

TEST_F(ElectrumObserverTest, AnswersReachTheirRequestsWhateverTheReadBoundaries)
{
    StartAndConnect();
    // Each case sends a correct answer and varies only how it is cut into writes or how its id is
    // spelled.
    const struct {
        const char* name;
        bool withoutBraces;
        int splitAt; // 0: one write; -1: the "\n" alone in a second write
    } cases[] = {
        { "one write", false, 0 },
        { "split inside the line", false, 17 },
        { "newline in its own write", false, -1 },
        { "id without braces", true, 0 },
    };
    int confirmed = 1000;
    for (const auto& c : cases) {
        auto outcome = SendBalanceRequest();
        std::string id = NextRequestId();
        // Takes off the first and last character, so "{ab}" becomes "ab". The observer must match
        // both spellings to the same request.
        if (c.withoutBraces)
            id = id.substr(1, id.size() - 2);
        const QByteArray answer = BalanceAnswer(id, ++confirmed);
        // For an answer of 90 bytes, -1 gives a cut at 89: everything but the newline goes first,
        // and the message must wait until that last byte comes.
        const int cut = c.splitAt < 0 ? answer.size() - 1 : c.splitAt;
        if (cut == 0) {
            server->Write(answer);
        } else {
            server->Write(answer.left(cut));
            // The observer holds the first part before the rest is written.
            ASSERT_TRUE(SpinUntil([&] { return observer->UnfinishedLineBytes() == cut; }, 10s)) << c.name;
            server->Write(answer.mid(cut));
        }
        ExpectConfirmed(Wait(outcome), confirmed, c.name);
    }
    EXPECT_EQ(observer->PendingRequestCount(), 0u);
}

TEST_F(ElectrumObserverTest, MalformedLinesAreDroppedAndTheConnectionGoesOn)
{
    StartAndConnect();
    // Balanced brackets, hence valid JSON whose only flaw is its depth of 200.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const struct {
        const char* name;
        std::function<QByteArray(const std::string& id)> line;
    } cases[] = {
        { "not JSON", [](const std::string&) { return QByteArray("this is not json\n"); } },
        { "half an object", [](const std::string&) { return QByteArray("{\"id\": \"\n"); } },
        { "id is a number", [](const std::string&) { return QByteArray("{\"id\": 5, \"result\": {\"confirmed\": 1}}\n"); } },
        { "id is null", [](const std::string&) { return QByteArray("{\"id\": null, \"error\": {\"code\": 1, \"message\": \"x\"}}\n"); } },
        { "id is an object", [](const std::string&) { return QByteArray("{\"id\": {\"a\": 1}, \"result\": 1}\n"); } },
        { "unknown id", [](const std::string&) { return BalanceAnswer("{6f0cbd2c-2a36-4a0b-bbd5-1b7d44b36f2e}", 1); } },
        { "id that is no uuid", [](const std::string&) { return BalanceAnswer("not-a-uuid", 1); } },
        { "nested too deep", [&deep](const std::string&) { return QByteArray::fromStdString(deep) + "\n"; } },
        { "invalid UTF-8", [](const std::string&) { return QByteArray("{\"id\": \"\xff\xfe\"}\n"); } },
    };
    int confirmed = 1000;
    // Declared outside the loop because the oversized answer further down reuses the last id,
    // whose request has been answered by then.
    std::string id;
    for (const auto& c : cases) {
        auto outcome = SendBalanceRequest();
        id = NextRequestId();
        // The bad line and the good answer travel in one write, so a correct result proves that
        // the observer skipped exactly one line and found the start of the next.
        server->Write(c.line(id) + BalanceAnswer(id, ++confirmed));
        ExpectConfirmed(Wait(outcome), confirmed, c.name);
        // A count still at 1 rules out that the observer recovered by reconnecting.
        EXPECT_EQ(server->ConnectionCount(), 1) << c.name;
    }

    // Lines over the 16 MiB cap are sent on their own, with a notification after them, and the
    // next request goes once the observer has read that far: its fixed time-out then does not
    // depend on how fast 17 MiB travel and are read (seconds on a loaded machine).
    const std::pair<const char*, QByteArray> oversized[] = {
        { "a 17 MiB line", QByteArray(17 * 1024 * 1024, 'x') + "\n" },
        { "a 17 MiB answer", "{\"id\": \"" + QByteArray::fromStdString(id) + "\", \"result\": {\"pad\": \""
                + QByteArray(17 * 1024 * 1024, 'x') + "\"}}\n" },
    };
    for (const auto& [name, line] : oversized) {
        const std::size_t notificationsBefore = serverNotifications.size();
        // The value 42 has no id, so it surfaces as a notification. Once it does, the 17825792
        // bytes before it have been consumed, against a cap of 16777216.
        server->Write(line + "42\n");
        ASSERT_TRUE(SpinUntil([&] { return serverNotifications.size() > notificationsBefore; }, 60s)) << name;
        EXPECT_EQ(serverNotifications.back(), "42") << name;
        auto outcome = SendBalanceRequest();
        const std::string next = NextRequestId();
        server->Write(BalanceAnswer(next, ++confirmed));
        ExpectConfirmed(Wait(outcome), confirmed, name);
        EXPECT_EQ(server->ConnectionCount(), 1) << name;
    }
}

// A refused broadcast's answer names the raw transaction, which may hold a swap secret; when it
// comes after its request timed out it finds no request, and even the most detailed log keeps
// only its size.
TEST_F(ElectrumObserverTest, AnAnswerNoRequestWaitsForIsNotLoggedWhole)
{
    StartAndConnect();
    QTemporaryDir logs;
    kalvren::log::InitLoggers(kalvren::log::verbose, logs.path().toStdString());
    // The recognisable tail is what the log is searched for; it sits at the end of the message,
    // where a log of the whole line would still include it.
    const std::string rawTransaction = "02000000000101" + std::string(64, 'c') + "secret5ec7e75ec7e7";
    server->Write(QByteArray::fromStdString(
                      json { { "id", "{6f0cbd2c-2a36-4a0b-bbd5-1b7d44b36f2e}" },
                          { "error", { { "code", 1 }, { "message", "the transaction was rejected: " + rawTransaction } } } }
                          .dump())
        + "\n");
    // The answer to a request sent after it shows the line before it was handled.
    auto outcome = SendBalanceRequest();
    const std::string id = NextRequestId();
    server->Write(BalanceAnswer(id, 7));
    ExpectConfirmed(Wait(outcome), 7, "request after the late answer");
    // Logging goes back to none before the files are read and before the temporary folder is
    // removed at the end of the scope.
    kalvren::log::InitLoggers(kalvren::log::none, logs.path().toStdString());

    const QByteArray written = kalvren::test::ReadFolderFiles(logs.path());
    // This check gives the next one its meaning: without it, an empty log would pass as one that
    // keeps the transaction out.
    EXPECT_TRUE(written.contains("an answer no request waits for"));
    EXPECT_FALSE(written.contains("secret5ec7e75ec7e7"));
}

TEST_F(ElectrumObserverTest, AnAnswerWithBadMembersFailsItsRequestAtOnce)
{
    StartAndConnect();
    auto outcome = SendBalanceRequest();
    const std::string id = NextRequestId();
    // The id is right and the JSON is valid, but the amount is a string. The line therefore finds
    // its request and fails there, with code 2, instead of being dropped and leaving the caller to
    // a time-out with code 3.
    server->Write(QByteArray::fromStdString(json { { "id", id }, { "result", { { "confirmed", "lots" } } } }.dump()) + "\n");
    const BalanceOutcome result = Wait(outcome);
    ASSERT_TRUE(std::holds_alternative<Error>(result));
    EXPECT_EQ(std::get<Error>(result).code, 2);
    EXPECT_EQ(std::get<Error>(result).message, "Malformed JsonRpc answer;");
}

// An answer slower than ten seconds is no failure: the observer reports that its caller waits,
// and the answer, when it comes, is the caller's result; the connection stays up.
TEST_F(ElectrumObserverTest, ASlowAnswerIsReportedAsAWaitAndStillReachesItsCaller)
{
    // The link's own deadline, which is well above the wait that makes an answer slow.
    observer = std::make_unique<ElectrumObserver>(configurator.get(), "bitcoin");
    // The handlers from SetUp() went with the observer just replaced, so this one needs its own.
    // Server notifications are not collected in this test.
    QObject::connect(observer.get(), &INetworkService::ConnectionNotification,
        [this](kalvren::core::api::NotificationType, const QString& text) { connectionNotifications.push_back(text); });
    StartAndConnect();
    auto outcome = SendBalanceRequest();
    const std::string id = NextRequestId();
    const QString slow = QStringLiteral("ElectrumObserver service: slow answer");
    const auto slowReports = [&] { return std::count(connectionNotifications.begin(), connectionNotifications.end(), slow); };
    // The wait has to exceed the ten seconds after which an answer counts as slow. The server
    // stays silent until the report is seen, so the report cannot be a reaction to the answer.
    ASSERT_TRUE(SpinUntil([&] { return slowReports() > 0; }, 20s));
    server->Write(BalanceAnswer(id, 7));
    ExpectConfirmed(Wait(outcome), 7, "slow answer");
    EXPECT_EQ(observer->GetConnectionState(), INetworkService::ConnectionState::Connected);
    // Counted after the answer has arrived: one wait gives one report, not a series.
    EXPECT_EQ(slowReports(), 1);
}

TEST_F(ElectrumObserverTest, ValuesWithoutIdAreServerNotifications)
{
    StartAndConnect();
    // Three lines in one write must give three notifications in the same order. Neither an array,
    // a bare number nor an object without an id may be taken for an answer.
    server->Write("[]\n42\n{\"method\": \"blockchain.headers.subscribe\", \"params\": [{\"height\": 5}]}\n");
    ASSERT_TRUE(SpinUntil([&] { return serverNotifications.size() == 3; }, 5s));
    EXPECT_EQ(serverNotifications[0], "[]");
    EXPECT_EQ(serverNotifications[1], "42");
    // The text is the parsed value written out again in compact form, so the spaces sent after the
    // colons are gone.
    EXPECT_EQ(serverNotifications[2], R"({"method":"blockchain.headers.subscribe","params":[{"height":5}]})");
}

TEST_F(ElectrumObserverTest, ARequestPendingWhenTheConnectionDropsFailsAndLeavesNoEntry)
{
    StartAndConnect();
    auto outcome = SendBalanceRequest();
    const std::string id = NextRequestId();
    // Checked once the request has reached the server, so an entry stays in the table after
    // sending, until it is answered or fails.
    EXPECT_EQ(observer->PendingRequestCount(), 1u);
    server->DropClient();
    const BalanceOutcome result = Wait(outcome);
    ASSERT_TRUE(std::holds_alternative<Error>(result));
    // A lost connection reaches the caller as the same error as a time-out, so callers cannot tell
    // the two apart by code or message.
    EXPECT_EQ(std::get<Error>(result).code, 3);
    EXPECT_EQ(std::get<Error>(result).message, "timeout");
    EXPECT_EQ(observer->PendingRequestCount(), 0u);
}

TEST_F(ElectrumObserverTest, AnEntryLeavesTheTableWhenItsRequestIsDestroyed)
{
    auto request = std::make_shared<RequestBalanceMessage>(kScriptHash);
    // The table must not own the request: this test holds the only lasting shared pointer, and
    // letting go of it has to remove the entry.
    observer->EnqueueRequest(request);
    EXPECT_EQ(observer->PendingRequestCount(), 1u);
    // The id is copied while the request still exists, for the late answer below.
    const std::string id = request->GetId().toString().toStdString();
    request.reset();
    EXPECT_EQ(observer->PendingRequestCount(), 0u);
    // A late answer for it finds nothing and harms nothing.
    observer->ProcessMessage(json { { "id", id }, { "result", { { "confirmed", 1 } } } });
}

TEST_F(ElectrumObserverTest, ARequestSentFromTheMainThreadFailsAtOnce)
{
    try {
        observer->SendRequest<std::string, SubscribeScriptHashMessage>(kScriptHash);
        // Reached only if SendRequest returns normally; without it, a call that throws nothing
        // would pass.
        ADD_FAILURE() << "expected an error";
    } catch (const Error& error) {
        EXPECT_EQ(error.code, 3);
    }
    // The rejected request must not leave an entry behind.
    EXPECT_EQ(observer->PendingRequestCount(), 0u);
}

TEST_F(ElectrumObserverTest, ANewConnectionStartsWithAnEmptyReceiveBuffer)
{
    StartAndConnect();
    // The start of an answer that the old connection never finished.
    const QByteArray unfinished = "{\"jsonrpc\": \"2.0\", \"id\": \"";
    server->Write(unfinished);
    ASSERT_TRUE(SpinUntil([&] { return observer->UnfinishedLineBytes() == unfinished.size(); }, 10s));
    observer->Reconnect();
    ASSERT_TRUE(SpinUntil([&] { return server->ConnectionCount() == 2 && server->HasClient(); }, 10s));
    // The server has written nothing on the new connection yet, so any byte counted here would be
    // left from the old one. It would be joined to the front of the handshake answer and spoil
    // that line.
    EXPECT_EQ(observer->UnfinishedLineBytes(), 0);
    AcceptVersion();

    auto outcome = SendBalanceRequest();
    const std::string id = NextRequestId();
    server->Write(BalanceAnswer(id, 77));
    ExpectConfirmed(Wait(outcome), 77, "after reconnect");
}

TEST_F(ElectrumObserverTest, ASelfSignedCertificateForTheHostNameAloneIsRefused)
{
    // The one difference from the fixture's certificate that matters here is the name, which now
    // equals the host being connected to.
    const TestCertificate ownName(QStringLiteral("127.0.0.1"));
    TlsLineServer strictServer(ownName);
    FixedConfigurator strictConfigurator = FixedConfigurator::WithBitcoinNode(AddressOf(strictServer));
    std::vector<QString> notifications;
    // Declared after the configurator and the list its handler writes to, so it is destroyed
    // before them.
    ElectrumObserver strictObserver(&strictConfigurator, "bitcoin");
    QObject::connect(&strictObserver, &INetworkService::ConnectionNotification,
        [&](kalvren::core::api::NotificationType, const QString& text) { notifications.push_back(text); });

    strictObserver.Start();
    const QString failure = QStringLiteral("ElectrumObserver service: socket error - SslHandshakeFailedError");
    // Searches the whole list, since other notifications may come before this one.
    ASSERT_TRUE(SpinUntil([&] { return std::find(notifications.begin(), notifications.end(), failure) != notifications.end(); }, 10s));
    EXPECT_FALSE(strictServer.HasClient());
    EXPECT_EQ(strictObserver.GetConnectionState(), INetworkService::ConnectionState::Disconnected);
}

TEST_F(ElectrumObserverTest, WithoutAUsableAddressNothingIsConnected)
{
    // The second address lacks a port and the third lacks a host.
    for (const char* address : { "", "ssl://127.0.0.1", "ssl://:5000" }) {
        FixedConfigurator noServer = FixedConfigurator::WithBitcoinNode(QUrl(QString::fromLatin1(address)));
        ElectrumObserver idle(&noServer, "bitcoin");
        idle.Start();
        // Leaves time for a connection attempt to begin, so that the checks below do not pass
        // merely because they ran too early.
        kalvren::test::Spin(100ms);
        // The service state and the connection state are separate: an observer with nowhere to
        // connect still counts as running.
        EXPECT_EQ(idle.GetServiceState(), kalvren::core::api::IService::ServiceState::Running) << address;
        EXPECT_EQ(idle.GetConnectionState(), INetworkService::ConnectionState::Disconnected) << address;
    }
    // The fixture's own observer was not started, and none of the addresses carries this server's
    // port, so a connection here could only come from a wrongly chosen address.
    EXPECT_EQ(server->ConnectionCount(), 0);
}

} // namespace electrum_observer_test
