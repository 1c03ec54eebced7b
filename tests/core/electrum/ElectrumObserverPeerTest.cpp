#include "electrum/ElectrumObserver.h"
#include "electrum/RequestBalanceMessage.h"
#include "electrum/RequestEstimateFeeMessage.h"
#include "electrum/RequestHistoryMessage.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "electrum/RequestUnspentMessage.h"
#include "electrum/ScriptHash.h"
#include "electrum/SendTransactionMessage.h"
#include "electrum/SubscribeBlockHeaders.h"
#include "electrum/SubscribeScriptHashMessage.h"

#include "bitcoin/Codecs.h"
#include "bitcoin/Transaction.h"
#include "common/Abandonment.h"
#include "crypto/Hex.h"
#include "support/BcoinRegtest.h"
#include "support/DelayRelay.h"
#include "support/ElectrumServer.h"
#include "support/ElectrumViews.h"
#include "support/PerModePeers.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/LogCapture.h"
#include "support/RegtestKey.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSslSocket>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// The observer and its requests against the test Electrum server over a bcoin regtest node, in
// each of the server's modes: every answer must match what the node itself holds.
namespace electrum_observer_peer_test {

using namespace kalvren::bitcoin;
using kalvren::core::Error;
using kalvren::core::api::INetworkService;
using kalvren::electrum::ElectrumObserver;
using kalvren::electrum::ScriptHashOf;
using kalvren::test::BcoinRegtest;
using kalvren::test::CallOnWorker;
using kalvren::test::ElectrumServer;
using kalvren::test::ElectrumServerMode;
using kalvren::test::FixedConfigurator;
using kalvren::test::RegtestKey;
using kalvren::test::SpinUntil;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint64_t kFee = 10000;
const std::string kRejected = "the transaction was rejected by network rules.\n\n";

// A message's "method"; empty when it names none.
std::string MethodOf(const json& message)
{
    if (!message.is_object() || !message.contains("method") || !message.at("method").is_string())
        return {};
    return message.at("method").get<std::string>();
}

struct Coin {
    OutPoint outPoint;
    std::uint64_t value;
};

class ElectrumObserverPeerTest : public kalvren::test::PerModePeers<ElectrumObserverPeerTest> {
public:
    static void StartPeers(ElectrumServerMode mode)
    {
        node = std::make_unique<BcoinRegtest>();
        node->GenerateToAddress(BcoinRegtest::kSegwitActivationBlocks, owner.WitnessAddress());
        node->GenerateToAddress(BcoinRegtest::kCoinbaseMaturity, stranger.WitnessAddress());
        electrum = std::make_unique<ElectrumServer>(*node, QString(), mode);
        configurator = std::make_unique<FixedConfigurator>(FixedConfigurator::WithBitcoinNode(electrum->Address()));
        observer = std::make_unique<ElectrumObserver>(configurator.get(), "bitcoin");
        observer->Start();
        ASSERT_TRUE(WaitConnected());
    }

    static void TearDownTestSuite()
    {
        observer.reset();
        configurator.reset();
        electrum.reset();
        node.reset();
        taken.clear();
    }

protected:
    static bool WaitConnected()
    {
        return SpinUntil([] { return observer->GetConnectionState() == INetworkService::ConnectionState::Connected; },
            20s);
    }

    static std::string ScriptHashOfKey(const RegtestKey& key)
    {
        return ScriptHashOf(Script::PayWitnessKeyHash(key.hash).GetBytes());
    }

    // One request from a worker thread while the main thread's loop runs.
    template <typename Request, typename... Args> static typename Request::ResultType Send(const Args&... args)
    {
        return CallOnWorker(
            [&] { return observer->SendRequest<typename Request::ResultType, Request>(args...); });
    }

    static Error FailureOf(const std::function<void()>& send)
    {
        try {
            send();
        } catch (const Error& error) {
            return error;
        }
        ADD_FAILURE() << "expected an Error";
        return {};
    }

    // A mature coin of the owner that no test has spent yet.
    static Coin TakeCoin()
    {
        const int tip = node->GetBlockCount();
        for (const auto& coin : node->GetCoinsOfAddress(owner.WitnessAddress())) {
            const int height = coin["height"].get<int>();
            if (height < 0 || tip - height < BcoinRegtest::kCoinbaseMaturity)
                continue;
            const OutPoint outPoint(*DecodeHash(coin["hash"].get<std::string>()), coin["index"].get<std::uint32_t>());
            if (std::find(taken.begin(), taken.end(), outPoint) != taken.end())
                continue;
            taken.push_back(outPoint);
            return { outPoint, coin["value"].get<std::uint64_t>() };
        }
        throw std::runtime_error("no spendable coin");
    }

    // Pays the coin, less the fee, to the stranger, signed by `signer` as the owner's key.
    static Transaction PayStranger(const Coin& coin, const RegtestKey& signer, std::uint64_t amount,
        std::uint32_t sequence = 0xffffffff, std::uint32_t lockTime = 0)
    {
        Transaction transaction(2, { Input(coin.outPoint, Script(), sequence) },
            { Output(amount, Script::PayWitnessKeyHash(stranger.hash)) }, lockTime);
        const auto endorsement = CreateEndorsement(signer.secret, Script::PayKeyHash(owner.hash), transaction, 0,
            sighash::kAll, SignatureVersion::WitnessV0, coin.value);
        EXPECT_TRUE(endorsement);
        transaction.GetInputs()[0].SetWitness(Witness({ endorsement.value_or(std::vector<std::uint8_t> {}), owner.publicKey }));
        return transaction;
    }

    static std::string Hex(const Transaction& transaction)
    {
        return kalvren::crypto::EncodeHex(transaction.Serialize());
    }

    static bool InMempool(const std::string& txid)
    {
        const auto mempool = node->GetRawMempool();
        return std::find(mempool.begin(), mempool.end(), txid) != mempool.end();
    }

    static inline const RegtestKey owner { 0x51 };
    static inline const RegtestKey stranger { 0x52 };
    static inline std::unique_ptr<BcoinRegtest> node;
    static inline std::unique_ptr<ElectrumServer> electrum;
    static inline std::unique_ptr<FixedConfigurator> configurator;
    static inline std::unique_ptr<ElectrumObserver> observer;
    static inline std::vector<OutPoint> taken;
};

TEST_P(ElectrumObserverPeerTest, EachRequestReturnsWhatTheNodeHoldsForAFundedAddress)
{
    node->GenerateToAddress(1, stranger.WitnessAddress()); // nothing of the owner's left in the mempool
    // A server that keeps its mempool view over a block answers from the chain after its next poll.
    if (kalvren::test::PollsItsMempool(GetParam()))
        electrum->WaitForMempoolRefresh();
    const std::string scriptHash = ScriptHashOfKey(owner);
    const json coins = node->GetCoinsOfAddress(owner.WitnessAddress());
    ASSERT_FALSE(coins.empty());

    std::int64_t total = 0;
    std::set<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>> nodeCoins;
    for (const auto& coin : coins) {
        total += coin["value"].get<std::int64_t>();
        nodeCoins.emplace(coin["hash"].get<std::string>(), coin["index"].get<std::int64_t>(),
            coin["value"].get<std::int64_t>(), coin["height"].get<std::int64_t>());
    }
    const auto balance = Send<RequestBalanceMessage>(scriptHash);
    EXPECT_EQ(balance.confirmed, total);
    EXPECT_EQ(balance.unconfirmed, 0);

    std::set<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>> electrumCoins;
    for (const auto& output : Send<RequestUnspentMessage>(scriptHash))
        electrumCoins.emplace(output.tx_hash, output.tx_pos, output.value, output.height);
    EXPECT_EQ(electrumCoins, nodeCoins);

    std::vector<std::pair<std::int64_t, std::string>> nodeHistory;
    for (const auto& transaction : node->RestGet("/tx/address/" + owner.WitnessAddress()))
        nodeHistory.emplace_back(transaction["height"].get<std::int64_t>(), transaction["hash"].get<std::string>());
    std::sort(nodeHistory.begin(), nodeHistory.end());
    const auto history = Send<RequestHistoryMessage>(scriptHash);
    std::vector<std::pair<std::int64_t, std::string>> electrumHistory;
    for (const auto& entry : history)
        electrumHistory.emplace_back(entry.height, entry.tx_hash);
    EXPECT_TRUE(std::is_sorted(electrumHistory.begin(), electrumHistory.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; }));
    std::sort(electrumHistory.begin(), electrumHistory.end());
    EXPECT_EQ(electrumHistory, nodeHistory);

    const std::string status = Send<SubscribeScriptHashMessage>(scriptHash);
    EXPECT_EQ(status.size(), 66u) << status;
    EXPECT_EQ(status.front(), '"');
    EXPECT_EQ(status.back(), '"');
    EXPECT_EQ(Send<SubscribeScriptHashMessage>(ScriptHashOfKey(RegtestKey(0x53))), "null");

    const std::string txid = history.front().tx_hash;
    const json nodeTransaction = node->Rpc("getrawtransaction", { txid, 1 });
    const auto transaction = Send<RequestTransactionVerboseMessage>(txid);
    EXPECT_EQ(transaction.txid, txid);
    EXPECT_EQ(transaction.hex, nodeTransaction["hex"].get<std::string>());
    EXPECT_EQ(transaction.blockhash, nodeTransaction["blockhash"].get<std::string>());
    EXPECT_EQ(transaction.confirmations, nodeTransaction["confirmations"].get<std::int64_t>());
    ASSERT_EQ(transaction.vout.size(), 1u);
    EXPECT_EQ(transaction.vout[0].scriptPubKey.type, "witness_v0_keyhash");
    EXPECT_EQ(transaction.vout[0].scriptPubKey.hex, kalvren::crypto::EncodeHex(Script::PayWitnessKeyHash(owner.hash).GetBytes()));

    const std::string tip = node->Rpc("getbestblockhash").get<std::string>();
    EXPECT_EQ(Send<SubscribeBlockHeaders>(), '"' + node->Rpc("getblockheader", { tip, false }).get<std::string>() + '"');
    const std::string estimate = GetParam() == ElectrumServerMode::NoFeeEstimate ? "-1" : node->Rpc("estimatefee", { 3 }).dump();
    EXPECT_EQ(Send<RequestEstimateFeeMessage>(std::int64_t { 3 }), estimate);
}

TEST_P(ElectrumObserverPeerTest, ABroadcastValidTransactionReturnsItsTxidAndShowsAsUnconfirmed)
{
    const Coin coin = TakeCoin();
    const Transaction transaction = PayStranger(coin, owner, coin.value - kFee);
    const std::string txid = EncodeHash(transaction.Hash());
    const auto before = Send<RequestBalanceMessage>(ScriptHashOfKey(owner));

    EXPECT_EQ(Send<SendTransactionMessage>(Hex(transaction)), txid);
    EXPECT_TRUE(InMempool(txid));
    // A server that polls its mempool shows the transaction after its next poll.
    kalvren::test::WaitUntilServerLists(*observer, ScriptHashOfKey(stranger), txid);

    const auto after = Send<RequestBalanceMessage>(ScriptHashOfKey(owner));
    EXPECT_EQ(after.confirmed, before.confirmed);
    EXPECT_EQ(after.unconfirmed, before.unconfirmed - static_cast<std::int64_t>(coin.value));

    const auto history = Send<RequestHistoryMessage>(ScriptHashOfKey(stranger));
    const auto entry = std::find_if(history.begin(), history.end(), [&](const auto& e) { return e.tx_hash == txid; });
    ASSERT_NE(entry, history.end());
    EXPECT_EQ(entry->height, 0);
    EXPECT_EQ(entry->fee, kFee);

    const auto outputs = Send<RequestUnspentMessage>(ScriptHashOfKey(stranger));
    const auto output = std::find_if(outputs.begin(), outputs.end(), [&](const auto& o) { return o.tx_hash == txid; });
    ASSERT_NE(output, outputs.end());
    EXPECT_EQ(output->value, static_cast<std::int64_t>(coin.value - kFee));
    EXPECT_EQ(output->height, 0);

    const auto unconfirmed = Send<RequestTransactionVerboseMessage>(txid);
    EXPECT_EQ(unconfirmed.txid, txid);
    EXPECT_FALSE(unconfirmed.blockhash);
    ASSERT_EQ(unconfirmed.vin.size(), 1u);
    ASSERT_TRUE(unconfirmed.vin[0].txinwitness);
    EXPECT_EQ(unconfirmed.vin[0].txinwitness->size(), 2u);
}

TEST_P(ElectrumObserverPeerTest, ARefusedTransactionGetsTheNodesReason)
{
    const int tip = node->GetBlockCount();
    const Coin nonFinalCoin = TakeCoin();
    const Coin badSignatureCoin = TakeCoin();
    const Coin overspentCoin = TakeCoin();
    const Coin missingCoin { OutPoint(*DecodeHash(std::string(64, '7')), 0), 100000 };
    const struct {
        const char* name;
        std::optional<Transaction> transaction;
        std::string reason;
    } cases[] = {
        { "locked until a later block", PayStranger(nonFinalCoin, owner, nonFinalCoin.value - kFee, 0xfffffffe, tip + 20),
            "non-final" },
        // bcoin checks witnesses only under its standard flags, so it names those.
        { "signed by another key", PayStranger(badSignatureCoin, stranger, badSignatureCoin.value - kFee),
            "non-mandatory-script-verify-flag" },
        { "paying more than it spends", PayStranger(overspentCoin, owner, overspentCoin.value + 1), "bad-txns-in-belowout" },
        { "spending an output that does not exist", PayStranger(missingCoin, owner, 1000), "bad-txns-inputs-missingorspent" },
        // The node's own words for bytes that are no transaction.
        { "not a transaction", std::nullopt, "Out of bounds read" },
    };
    for (const auto& c : cases) {
        const std::string raw = c.transaction ? Hex(*c.transaction) : "00";
        const Error error = FailureOf([&] { Send<SendTransactionMessage>(raw); });
        EXPECT_EQ(error.code, 1) << c.name;
        EXPECT_EQ(error.message.rfind(kRejected + c.reason, 0), 0u) << c.name << ": " << error.message;
        if (c.transaction) {
            EXPECT_FALSE(InMempool(EncodeHash(c.transaction->Hash()))) << c.name;
        }
    }
}

TEST_P(ElectrumObserverPeerTest, SubscriptionsBringTheServersNotificationsOfNewBlocks)
{
    std::vector<json> notifications;
    QObject context;
    QObject::connect(observer.get(), &ElectrumObserver::NewNotification, &context,
        [&](const QByteArray& text) { notifications.push_back(json::parse(text.toStdString(), nullptr, false)); });
    const std::string scriptHash = ScriptHashOfKey(owner);
    Send<SubscribeBlockHeaders>();
    const std::string status = Send<SubscribeScriptHashMessage>(scriptHash);

    node->GenerateToAddress(1, owner.WitnessAddress());
    const auto has = [&](const char* method) {
        return std::any_of(notifications.begin(), notifications.end(), [&](const json& n) { return MethodOf(n) == method; });
    };
    ASSERT_TRUE(SpinUntil([&] { return has("blockchain.headers.subscribe") && has("blockchain.scripthash.subscribe"); }, 10s));
    for (const auto& notification : notifications) {
        SCOPED_TRACE(notification.dump());
        if (MethodOf(notification) == "blockchain.headers.subscribe") {
            EXPECT_EQ(notification.value(json::json_pointer("/params/0/height"), json()), node->GetBlockCount());
        } else {
            EXPECT_EQ(notification.value(json::json_pointer("/params/0"), json()), scriptHash);
            EXPECT_NE(notification.value(json::json_pointer("/params/1"), json()).dump(), status);
        }
    }
}

TEST_P(ElectrumObserverPeerTest, ReconnectsAfterTheServerRestartsAndARequestPendingAtTheDropFails)
{
    // The server never answers this broadcast (a non-final transaction, which leaves the node's
    // mempool as it was for the other tests): the request is still pending when the server dies.
    const Coin coin = TakeCoin();
    const std::string raw = Hex(PayStranger(coin, owner, coin.value - kFee, 0xfffffffe, node->GetBlockCount() + 20));
    electrum->DropNextBroadcastAnswer();
    auto pending = std::async(std::launch::async, [&] { return observer->SendRequest<std::string, SendTransactionMessage>(raw); });
    ASSERT_TRUE(SpinUntil([] { return observer->PendingRequestCount() == 1; }, 5s));
    electrum->Kill();
    ASSERT_TRUE(SpinUntil([] { return observer->GetConnectionState() == INetworkService::ConnectionState::Disconnected; }, 5s));
    ASSERT_TRUE(SpinUntil([&] { return pending.wait_for(0s) == std::future_status::ready; }, 10s));
    const Error error = FailureOf([&] { pending.get(); });
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.message, "timeout");

    electrum->Start();
    ASSERT_TRUE(WaitConnected());
    const auto balance = Send<RequestBalanceMessage>(ScriptHashOfKey(owner));
    EXPECT_GT(balance.confirmed, 0);
    EXPECT_EQ(observer->PendingRequestCount(), 0u);
}

// What the other tests rely on: in VersionRequired mode the server refuses and drops a client
// that does not open with "server.version", as servers of protocol 1.6 do.
TEST_P(ElectrumObserverPeerTest, AClientWithoutServerVersionIsServedOnlyWhereTheServerAllowsIt)
{
    QSslSocket client;
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), electrum->Port());
    ASSERT_TRUE(SpinUntil([&] { return client.isEncrypted(); }, 10s));
    client.write(R"({"jsonrpc": "2.0", "method": "blockchain.headers.subscribe", "params": [], "id": 7})"
                 "\n");
    // The answer to request 7; a server may send notifications before it, and any line may be
    // other than expected: what it lacks fails the test, never the test program.
    QByteArray received;
    json answer;
    ASSERT_TRUE(SpinUntil(
        [&] {
            received += client.readAll();
            for (int end; answer.is_null() && (end = received.indexOf('\n')) >= 0; received.remove(0, end + 1)) {
                json line = json::parse(received.left(end).toStdString(), nullptr, false);
                if (line.is_object() && line.value("id", json()) == 7)
                    answer = std::move(line);
            }
            return !answer.is_null();
        },
        10s))
        << "no answer to the request, only: " << received.toStdString();
    if (GetParam() == ElectrumServerMode::VersionRequired) {
        EXPECT_EQ(answer.value("error", json()), (json { { "code", 1 }, { "message", "use server.version to identify client" } }))
            << answer.dump();
        EXPECT_TRUE(SpinUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 10s));
    } else {
        EXPECT_EQ(answer.value(json::json_pointer("/result/height"), json()), node->GetBlockCount()) << answer.dump();
    }
}

// The warnings and errors among a log's lines.
QStringList WarningsAndErrors(const QStringList& lines)
{
    return lines.filter(QRegularExpression(QStringLiteral("^\\S+ \\S+ (WARN|ERROR|FATAL) ")));
}

// An observer of its own, reaching the server through `relay`.
struct RelayedObserver {
    RelayedObserver(const kalvren::test::DelayRelay& relay, const kalvren::electrum::ElectrumObserverTiming& timing)
        : configurator(FixedConfigurator::WithBitcoinNode(QUrl(QStringLiteral("ssl://127.0.0.1:%1").arg(relay.Port()))))
        , observer(&configurator, "bitcoin", nullptr, timing)
    {
        QObject::connect(&observer, &INetworkService::Disconnected, [this] { ++drops; });
        // Counted here, not at the relay: on a shared machine others' clients may knock at its port.
        QObject::connect(&observer, &INetworkService::ConnectionNotification,
            [this](kalvren::core::api::NotificationType, const QString& text) {
                attempts += text.endsWith(QLatin1String(": reconnect")) ? 1 : 0;
            });
        observer.Start();
    }
    bool Connected() const { return observer.GetConnectionState() == INetworkService::ConnectionState::Connected; }

    FixedConfigurator configurator;
    ElectrumObserver observer;
    int drops = 0;
    int attempts = 0;
};

// Every byte 2 s late each way: the handshake and each request take seconds, and none of it is a
// failure: the connection is never dropped, the answers are the server's and nothing is logged
// above information.
TEST_P(ElectrumObserverPeerTest, OverALinkAddingTwoSecondsEachWayEveryRequestIsAnsweredWithoutError)
{
    if (GetParam() != ElectrumServerMode::Prompt)
        GTEST_SKIP() << "the link, not the server's mode, is under test";
    const kalvren::test::LogCapture logs(kalvren::log::warning);
    kalvren::test::DelayRelay relay(electrum->Port(), 2s);
    RelayedObserver slow(relay, kalvren::electrum::ElectrumObserverTiming());
    ASSERT_TRUE(SpinUntil([&] { return slow.Connected(); }, 90s));

    const std::string scriptHash = ScriptHashOfKey(owner);
    const auto direct = Send<RequestBalanceMessage>(scriptHash);
    for (int request = 0; request < 2; ++request) {
        const auto relayed = CallOnWorker([&] {
            return slow.observer.SendRequest<RequestBalanceMessage::ResultType, RequestBalanceMessage>(scriptHash);
        });
        EXPECT_EQ(relayed.confirmed, direct.confirmed);
    }
    EXPECT_GE(slow.observer.RequestDeadline(), 30s) << "a 4 s round trip needs a wait well above it";
    EXPECT_EQ(slow.drops, 0);
    EXPECT_EQ(slow.attempts, 0);
    EXPECT_TRUE(logs.Lines("electrumobserver.log").isEmpty()) << logs.Lines("electrumobserver.log").join('\n').toStdString();
    slow.observer.Stop();
}

// Work that is abandoned while its request crosses a slow link (2 s each way) gives up the wait at
// once and sends nothing more; the answer that comes later is dropped, and the connection answers
// the next request of other work rightly.
TEST_P(ElectrumObserverPeerTest, AbandonedWorkStopsWaitingSendsNothingMoreAndItsLateAnswerIsDropped)
{
    if (GetParam() != ElectrumServerMode::Prompt)
        GTEST_SKIP() << "the link, not the server's mode, is under test";
    kalvren::test::DelayRelay relay(electrum->Port());
    RelayedObserver slow(relay, kalvren::electrum::ElectrumObserverTiming());
    ASSERT_TRUE(SpinUntil([&] { return slow.Connected(); }, 20s));
    relay.SetLatency(2s);
    std::atomic<int> sent { 0 };
    QObject::connect(&slow.observer, &ElectrumObserver::Send, [&] { ++sent; });

    const std::string scriptHash = ScriptHashOfKey(owner);
    const auto mark = std::make_shared<kalvren::common::Abandonment>();
    const auto balanceOutcome = [&] {
        try {
            slow.observer.SendRequest<RequestBalanceMessage::ResultType, RequestBalanceMessage>(scriptHash);
            return std::string("answered");
        } catch (const Error& error) {
            return std::to_string(error.code) + " " + error.message;
        }
    };
    auto work = std::async(std::launch::async, [&] {
        const kalvren::common::Abandonment::Scope scope(mark);
        return std::vector<std::string> { balanceOutcome(), balanceOutcome() };
    });
    ASSERT_TRUE(SpinUntil([&] { return sent.load() == 1; }, 10s));
    mark->Abandon();
    ASSERT_TRUE(SpinUntil([&] { return work.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_EQ(work.get(), (std::vector<std::string> { "3 abandoned", "3 abandoned" }));
    EXPECT_EQ(sent.load(), 1) << "the abandoned work sent nothing more";
    EXPECT_EQ(slow.observer.PendingRequestCount(), 0u);

    const auto direct = Send<RequestBalanceMessage>(scriptHash);
    const auto relayed = CallOnWorker([&] {
        return slow.observer.SendRequest<RequestBalanceMessage::ResultType, RequestBalanceMessage>(scriptHash);
    });
    EXPECT_EQ(relayed.confirmed, direct.confirmed);
    EXPECT_EQ(slow.drops, 0);
    slow.observer.Stop();
}

// Two minutes of outage at a tenth of the pace (waits from 100 ms up to 6 s instead of from 1 s
// up to a minute): the attempts back off, about eight and not one a second; the outage is
// logged once as it begins and once as it ends, with its count; the observer comes back by
// itself once the link does.
TEST_P(ElectrumObserverPeerTest, AnOutageIsLoggedOnceAsItBeginsAndOnceAsItEndsWhileTheAttemptsBackOff)
{
    if (GetParam() != ElectrumServerMode::Prompt)
        GTEST_SKIP() << "the link, not the server's mode, is under test";
    const kalvren::test::LogCapture logs(kalvren::log::warning);
    kalvren::test::DelayRelay relay(electrum->Port());
    kalvren::electrum::ElectrumObserverTiming tenth;
    tenth.firstReconnectMs = 100;
    tenth.reconnectCeilingMs = 6000;
    RelayedObserver observed(relay, tenth);
    ASSERT_TRUE(SpinUntil([&] { return observed.Connected(); }, 20s));

    relay.Cut();
    ASSERT_TRUE(SpinUntil([&] { return !observed.Connected(); }, 10s));
    // The outage itself: its length is the scenario, not a wait for an event.
    kalvren::test::Spin(12s);
    const int attempts = observed.attempts;
    EXPECT_GE(attempts, 5);
    EXPECT_LE(attempts, 11);
    relay.Restore();
    ASSERT_TRUE(SpinUntil([&] { return observed.Connected(); }, 20s));

    const QStringList lines = logs.Lines("electrumobserver.log");
    EXPECT_EQ(WarningsAndErrors(lines).size(), 2) << lines.join('\n').toStdString();
    const QStringList back = lines.filter(QStringLiteral("reachable again after"));
    ASSERT_EQ(back.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(back.front().contains(QRegularExpression(QStringLiteral("after 1[0-9] s, ([5-9]|1[0-2]) attempts"))))
        << back.front().toStdString();
    observed.observer.Stop();
}

// The observer ending its own connection, to stop or to start again, is no outage: nothing is
// logged above information, and a restarted observer is connected again.
TEST_P(ElectrumObserverPeerTest, StoppingOrRestartingAConnectedObserverLogsNoOutage)
{
    if (GetParam() != ElectrumServerMode::Prompt)
        GTEST_SKIP() << "the observer's own stop, not the server's mode, is under test";
    const kalvren::test::LogCapture logs(kalvren::log::warning);
    kalvren::test::DelayRelay relay(electrum->Port());
    RelayedObserver observed(relay, kalvren::electrum::ElectrumObserverTiming());
    ASSERT_TRUE(SpinUntil([&] { return observed.Connected(); }, 20s));

    observed.observer.Restart();
    ASSERT_TRUE(SpinUntil([&] { return observed.Connected(); }, 20s));
    observed.observer.Stop();
    EXPECT_FALSE(observed.Connected());

    const QStringList lines = logs.Lines("electrumobserver.log");
    EXPECT_TRUE(WarningsAndErrors(lines).isEmpty()) << lines.join('\n').toStdString();
    EXPECT_EQ(observed.attempts, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ElectrumObserverPeerTest, ::testing::ValuesIn(kalvren::test::kAllElectrumServerModes),
    kalvren::test::ModeTestName());

} // namespace electrum_observer_peer_test
