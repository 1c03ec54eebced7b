/*
 * Funds a script on a regtest node, spends it through a server told to withhold that spend, and
 * compares the answers with those of a second server on the same node. The suite's set-up starts
 * the node, both servers and an observer for each once and keeps them in static members. Requests
 * go through Send, which returns the typed answer, or FailureOf, which turns a thrown Error into a
 * value. Notification counters must exist before the subscriptions are made. The checks run with
 * the spend in the mempool, then mined, and end with a conflicting spend.
 */
#include "electrum/ElectrumObserver.h"
#include "electrum/RequestBalanceMessage.h"
#include "electrum/RequestHistoryMessage.h"
#include "electrum/RequestTransactionMerkle.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "electrum/RequestUnspentMessage.h"
#include "electrum/ScriptHash.h"
#include "electrum/SendTransactionMessage.h"
#include "electrum/SubscribeBlockHeaders.h"
#include "electrum/SubscribeScriptHashMessage.h"

#include "bitcoin/Codecs.h"
#include "bitcoin/Endorsement.h"
#include "bitcoin/Transaction.h"
#include "crypto/Hex.h"
#include "network/Error.h"
#include "support/BitcoinRegtestStack.h"
#include "support/ElectrumServer.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/RegtestKey.h"

#include <gtest/gtest.h>

#include <QObject>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A transaction one test Electrum server withholds, read through the wallet's observers from it
// and from an honest server beside it over the same node: the one leaves it out of every answer,
// the other shows it.
namespace withheld_transaction_peer_test {

using namespace kalvren::bitcoin;
using kalvren::core::Error;
using kalvren::electrum::ElectrumObserver;
using kalvren::electrum::ScriptHashOf;
using kalvren::test::BitcoinRegtestStack;
using kalvren::test::CallOnWorker;
using kalvren::test::ElectrumServer;
using kalvren::test::RegtestKey;
using nlohmann::json;
using namespace std::chrono_literals;

// Both amounts are in satoshis. Spend pays out the difference, 100000 - 10000 = 90000, as its
// single output.
constexpr std::uint64_t kFunding = 100000;
constexpr std::uint64_t kFee = 10000;

// Runs the request through CallOnWorker and hands back its result. The arguments are captured by
// reference, so they must stay alive until the call returns. An Error thrown by the request leaves
// through here, which FailureOf depends on.
template <typename Request, typename... Args>
typename Request::ResultType Send(ElectrumObserver& observer, const Args&... args)
{
    return CallOnWorker([&] { return observer.SendRequest<typename Request::ResultType, Request>(args...); });
}

// The error a request fails with; none when it is answered.
template <typename Request, typename... Args> std::optional<Error> FailureOf(ElectrumObserver& observer, const Args&... args)
{
    // The answer itself is dropped. Only Error is caught; another exception type passes through
    // and fails the test instead of counting as a refusal.
    try {
        Send<Request>(observer, args...);
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// Keeps order and duplicates, so comparing the result with a one-element vector also proves that
// there is no second entry.
std::vector<std::string> TxidsOf(const std::vector<kalvren::electrum::btc_transaction_history::BtcTransactionHistoryElement>& entries)
{
    std::vector<std::string> txids;
    for (const auto& entry : entries)
        txids.push_back(entry.tx_hash);
    return txids;
}

// One txid per coin: a transaction paying the script through two outputs would appear twice.
std::vector<std::string> TxidsOf(const std::vector<kalvren::electrum::btc_utxo::BtcUtxoElement>& coins)
{
    std::vector<std::string> txids;
    for (const auto& coin : coins)
        txids.push_back(coin.tx_hash);
    return txids;
}

// Compares the text exactly, so both sides need the same byte order and letter case, as EncodeHash
// and the node write them.
bool Holds(const std::vector<std::string>& txids, const std::string& txid)
{
    return std::find(txids.begin(), txids.end(), txid) != txids.end();
}

// The scripthash notifications one observer brings for `scriptHash`.
class StatusNotifications {
public:
    StatusNotifications(ElectrumObserver& observer, std::string scriptHash) : m_scriptHash(std::move(scriptHash))
    {
        // With m_context as the receiver, Qt drops the connection when this object is destroyed,
        // so the lambda can't run on a dead `this`. It also makes the lambda run in the thread
        // that created this object, where the counters are read.
        QObject::connect(&observer, &ElectrumObserver::NewNotification, &m_context, [this](const QByteArray& text) {
            const json notification = json::parse(text.toStdString(), nullptr, false);
            // A header notification carries an object as its first parameter: one with "height":
            // 102 sets m_lastHeight to 102. Without a height it falls back to -1, which is no
            // block's height.
            if (notification.value("method", "") == "blockchain.headers.subscribe")
                m_lastHeight = notification.value(json::json_pointer("/params/0/height"), -1);
            // The first parameter names the script, so notifications for other scripts subscribed
            // on the same observer, such as the payee's, are not counted.
            if (notification.value("method", "") == "blockchain.scripthash.subscribe"
                && notification.value(json::json_pointer("/params/0"), std::string()) == m_scriptHash)
                ++m_count;
        });
    }
    int Count() const { return m_count; }
    int LastHeight() const { return m_lastHeight; }

private:
    const std::string m_scriptHash;
    QObject m_context;
    // Counts from construction and is not reset, so a check for zero covers the whole test up to
    // that point.
    int m_count = 0;
    int m_lastHeight = -1;
};

// The chain carries over from test to test in this suite, so a new test needs keys of its own;
// only the server's faults are reset in between.
class WithheldTransactionPeerTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        stack = std::make_unique<BitcoinRegtestStack>();
        // Coinbase outputs can't be spent until they are 100 blocks deep, so this has to come
        // before the first Pay.
        stack->Miner().MineToMaturity();
        stack->ConnectElectrum();
        honest = std::make_unique<ElectrumServer>(stack->Node(), QStringLiteral("0.0001"));
        // The observer takes a raw pointer to the configurator, hence the static member that keeps
        // it alive and its creation before the observer.
        honestConfigurator = std::make_unique<kalvren::test::FixedConfigurator>(
            kalvren::test::FixedConfigurator::WithBitcoinNode(honest->Address()));
        honestObserver = std::make_unique<ElectrumObserver>(honestConfigurator.get(), "bitcoin");
        honestObserver->Start();
        // Start does not wait for the connection, so requests sent by a test could otherwise run
        // ahead of it.
        ASSERT_TRUE(kalvren::test::SpinUntil(
            [] {
                return honestObserver->GetConnectionState()
                    == kalvren::core::api::INetworkService::ConnectionState::Connected;
            },
            BitcoinRegtestStack::kConnectWait));
    }
    static void TearDownTestSuite()
    {
        // Reverse order of creation: the observer goes before the configurator it points to and
        // the server it talks to, and the stack goes last because the honest server runs on its
        // node.
        honestObserver.reset();
        honestConfigurator.reset();
        honest.reset();
        stack.reset();
    }

protected:
    // Runs after a failed test too, so a withheld txid does not stay hidden in the next one.
    void TearDown() override { stack->Electrum().SwitchFaultsOff(); }

    static ElectrumObserver& Withholding() { return stack->Observer(); }
    static ElectrumObserver& Honest() { return *honestObserver; }

    // Spends the funding's output of `owner`, less the fee, to `payee`.
    static Transaction Spend(const OutPoint& funding, const RegtestKey& owner, const RegtestKey& payee)
    {
        Transaction transaction(2, { Input(funding, Script(), Input::kFinalSequence) },
            { Output(kFunding - kFee, Script::PayWitnessKeyHash(payee.hash)) }, 0);
        // A witness key hash input is signed over the pay-to-key-hash script of the same key, and
        // the digest commits to the amount spent. kFunding must therefore equal the funding
        // output's value exactly, or the node rejects the signature.
        const auto endorsement = CreateEndorsement(owner.secret, Script::PayKeyHash(owner.hash), transaction, 0,
            sighash::kAll, SignatureVersion::WitnessV0, kFunding);
        EXPECT_TRUE(endorsement);
        // The witness is not part of the txid, so adding it after signing leaves the signed
        // content and the hash unchanged. The signature comes before the public key. If signing
        // failed, the empty stand-by only lets the helper finish after the failure is recorded.
        transaction.GetInputs()[0].SetWitness(Witness({ endorsement.value_or(std::vector<std::uint8_t> {}), owner.publicKey }));
        return transaction;
    }

    static std::string Hex(const Transaction& transaction) { return kalvren::crypto::EncodeHex(transaction.Serialize()); }

    // Waits until a header notification of the node's tip came through `observer`, then until an
    // answer asked after it came: the server writes a block's notifications in one pass, so any
    // status notification of that block is in by then.
    static void AwaitBlockPass(ElectrumObserver& observer, const StatusNotifications& notifications, const std::string& scriptHash)
    {
        const int tip = stack->Node().GetBlockCount();
        // Compares for equality with a tip read once, so no further block may be mined during the
        // wait. A timeout leaves only this helper; the calling test carries on with the failure
        // recorded.
        ASSERT_TRUE(kalvren::test::SpinUntil([&] { return notifications.LastHeight() == tip; }, 20s));
        Send<RequestBalanceMessage>(observer, scriptHash);
    }

    static inline std::unique_ptr<BitcoinRegtestStack> stack;
    static inline std::unique_ptr<ElectrumServer> honest;
    static inline std::unique_ptr<kalvren::test::FixedConfigurator> honestConfigurator;
    static inline std::unique_ptr<ElectrumObserver> honestObserver;
};

TEST_F(WithheldTransactionPeerTest, AWithheldSpendIsAbsentFromEveryAnswerWhileTheHonestServerShowsIt)
{
    // Three separate keys, because the balances and histories below are compared as absolute
    // values.
    const RegtestKey owner(0x81);
    const RegtestKey payee(0x82);
    const RegtestKey other(0x83);
    const std::string ownerHash = ScriptHashOf(Script::PayWitnessKeyHash(owner.hash).GetBytes());
    const std::string payeeHash = ScriptHashOf(Script::PayWitnessKeyHash(payee.hash).GetBytes());
    const std::string fundingTxid = stack->Miner().Pay({ Output(kFunding, Script::PayWitnessKeyHash(owner.hash)) });
    stack->Miner().Mine(1);
    // Read right after mining, this is the height of the block that holds the funding. It must be
    // taken before the loop mines another block.
    const std::int64_t fundingHeight = stack->Node().GetBlockCount();
    const OutPoint funding(*DecodeHash(fundingTxid), 0);
    const Transaction spend = Spend(funding, owner, payee);
    const std::string txid = EncodeHash(spend.Hash());
    // A spend of the same output to another payee, as a refund would be; unknown until sent.
    const Transaction conflict = Spend(funding, owner, other);

    // Connected before either subscription is sent, so no early notification is missed.
    StatusNotifications withholdingNotes(Withholding(), ownerHash);
    StatusNotifications honestNotes(Honest(), ownerHash);
    // AwaitBlockPass waits for a header notification, which a server sends only to clients
    // subscribed to headers.
    for (ElectrumObserver* observer : { &Withholding(), &Honest() })
        Send<SubscribeBlockHeaders>(*observer);
    // The status with only the funding in the history. Both servers agree on it, so one value
    // serves as the baseline for both.
    const std::string statusBefore = Send<SubscribeScriptHashMessage>(Withholding(), ownerHash);
    EXPECT_EQ(Send<SubscribeScriptHashMessage>(Honest(), ownerHash), statusBefore);
    // The conflicting spend has not been sent, so this is how the server answers for a txid it
    // really does not know. The lookup of the withheld txid is compared with it later.
    const auto unknownAnswer = FailureOf<RequestTransactionVerboseMessage>(Withholding(), EncodeHash(conflict.Hash()));
    ASSERT_TRUE(unknownAnswer);

    // Withheld before it exists; its broadcast still reaches the node.
    stack->Electrum().Withhold(txid);
    EXPECT_EQ(Send<SendTransactionMessage>(Withholding(), Hex(spend)), txid);
    const auto mempool = stack->Node().GetRawMempool();
    ASSERT_TRUE(Holds(mempool, txid));
    // Also shows that the honest server has taken in the spend, so the queries to it in the first
    // round don't race its mempool pass.
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return honestNotes.Count() > 0; }, 20s)) << "the honest server notifies";

    // The mempool round must come first, since the second one mines the same spend.
    for (const bool mined : { false, true }) {
        SCOPED_TRACE(mined ? "mined" : "in the mempool");
        if (mined) {
            stack->Miner().Mine(1);
            AwaitBlockPass(Withholding(), withholdingNotes, ownerHash);
        }
        const std::int64_t height = mined ? stack->Node().GetBlockCount() : 0;

        EXPECT_TRUE(Holds(TxidsOf(Send<RequestHistoryMessage>(Honest(), ownerHash)), txid));
        EXPECT_TRUE(Holds(TxidsOf(Send<RequestUnspentMessage>(Honest(), payeeHash)), txid));
        EXPECT_EQ(Send<RequestTransactionVerboseMessage>(Honest(), txid).txid, txid);
        EXPECT_NE(Send<SubscribeScriptHashMessage>(Honest(), ownerHash), statusBefore);

        // Compares the whole list: the funding is there and nothing else.
        EXPECT_EQ(TxidsOf(Send<RequestHistoryMessage>(Withholding(), ownerHash)), std::vector<std::string> { fundingTxid });
        EXPECT_TRUE(Send<RequestHistoryMessage>(Withholding(), payeeHash).empty());
        EXPECT_TRUE(Send<RequestMempoolMessage>(Withholding(), ownerHash).empty());
        EXPECT_TRUE(Send<RequestMempoolMessage>(Withholding(), payeeHash).empty());
        EXPECT_EQ(Send<SubscribeScriptHashMessage>(Withholding(), ownerHash), statusBefore);
        // In the Electrum protocol a script without history has a null status, which arrives here
        // as the text "null".
        EXPECT_EQ(Send<SubscribeScriptHashMessage>(Withholding(), payeeHash), "null");
        // The output it spends is unspent there, and what it pays is nowhere.
        const auto unspent = Send<RequestUnspentMessage>(Withholding(), ownerHash);
        ASSERT_EQ(unspent.size(), 1u);
        EXPECT_EQ(unspent[0].tx_hash, fundingTxid);
        EXPECT_EQ(unspent[0].tx_pos, 0);
        EXPECT_EQ(unspent[0].value, static_cast<std::int64_t>(kFunding));
        EXPECT_EQ(unspent[0].height, fundingHeight);
        EXPECT_TRUE(Send<RequestUnspentMessage>(Withholding(), payeeHash).empty());
        // A leak of the spend would show in numbers: -100000 unconfirmed for the owner and 90000
        // for the payee in the mempool round, then 0 and 90000 confirmed once mined.
        const auto ownerBalance = Send<RequestBalanceMessage>(Withholding(), ownerHash);
        EXPECT_EQ(ownerBalance.confirmed, static_cast<std::int64_t>(kFunding));
        EXPECT_EQ(ownerBalance.unconfirmed, 0);
        const auto payeeBalance = Send<RequestBalanceMessage>(Withholding(), payeeHash);
        EXPECT_EQ(payeeBalance.confirmed, 0);
        EXPECT_EQ(payeeBalance.unconfirmed, 0);
        // Answered as an unknown txid is.
        const auto lookUp = FailureOf<RequestTransactionVerboseMessage>(Withholding(), txid);
        ASSERT_TRUE(lookUp);
        EXPECT_EQ(lookUp->code, unknownAnswer->code);
        EXPECT_EQ(lookUp->message, unknownAnswer->message);
        EXPECT_EQ(lookUp->kind, kalvren::core::Error::Kind::UnknownTransaction) << lookUp->message;
        if (mined) {
            // The block's pass, and the mempool's before it, notified no change of the owner's script.
            EXPECT_EQ(withholdingNotes.Count(), 0);
            // A merkle proof exists only for a transaction in a block, so this pair is asked in
            // the mined round alone.
            EXPECT_EQ(Send<RequestTransactionMerkle>(Honest(), txid, height).block_height, height);
            EXPECT_TRUE(FailureOf<RequestTransactionMerkle>(Withholding(), txid, height));
        }
    }

    // The conflicting spend: the node refuses it in its own words, passed on.
    const auto refused = FailureOf<SendTransactionMessage>(Withholding(), Hex(conflict));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, 1);
    // The first spend is mined by now, so the output is gone from the node's set of unspent coins,
    // which is what this reason reports. Sent during the mempool round, the conflict would be
    // refused on other grounds.
    EXPECT_NE(refused->message.find("bad-txns-inputs-missingorspent"), std::string::npos) << refused->message;
}

} // namespace withheld_transaction_peer_test
