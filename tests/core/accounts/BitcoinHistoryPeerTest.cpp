#include "accounts/BitcoinAccount.h"

#include "bitcoin/Codecs.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "currency/AmountText.h"
#include "database/KalvrenDatabase.h"
#include "database/SqlDatabase.h"
#include "electrum/ScriptHash.h"
#include "keys/KeyGenerator.h"
#include "core/database/DatabaseFixture.h"
#include "support/BitcoinRegtestStack.h"
#include "support/ElectrumViews.h"
#include "support/EventLoop.h"
#include "support/HistoryBalance.h"
#include "support/LogCapture.h"
#include "support/RegtestKey.h"
#include "support/TemporaryDatabase.h"
#include "utils/Utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// The history pass against the test Electrum server over a bcoin regtest node, in each of the
// server's modes, stored in a database of its own: a wallet that mined, received, sent and
// funded an HTLC.
namespace bitcoin_history_peer_test {

using namespace kalvren::bitcoin;
using kalvren::BitcoinAccount;
using kalvren::core::AddressHistory;
using kalvren::core::AddressHistoryEntry;
using kalvren::core::database::KalvrenDatabase;
using kalvren::core::database::SqlDatabase;
using kalvren::test::AwaitFuture;
using kalvren::test::BitcoinRegtestStack;
using kalvren::test::ElectrumServerMode;
using kalvren::test::HistoryBalance;
using kalvren::test::RegtestKey;
using kalvren::test::SpinUntil;
using kalvren::test::TemporaryDatabase;
using namespace std::chrono_literals;

constexpr std::uint64_t kCoin = 100000000;

const AddressHistoryEntry* FindEntry(const AddressHistory& history, const std::string& txHash)
{
    const auto entry = std::find_if(
        history.begin(), history.end(), [&](const AddressHistoryEntry& e) { return e.tx_hash == txHash; });
    return entry == history.end() ? nullptr : &*entry;
}

class BitcoinHistoryPeerTest : public ::testing::TestWithParam<ElectrumServerMode> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x46)));
        BitcoinAccount::RegisterMetaTypes();
        ASSERT_TRUE(database.Create());

        stack = std::make_unique<BitcoinRegtestStack>();
        stack->ConnectElectrum(GetParam());
        account = stack->MakeAccount(true);
        stranger = stack->MakeAccount(false);
        stack->Miner().Mine(kalvren::test::BcoinRegtest::kSegwitActivationBlocks);
        const std::string block = Node().GenerateToAddress(1, account->GetAddress()).at(0);
        coinbaseTxid = Node().Rpc("getblock", { block })["tx"].at(0).get<std::string>();
        stack->Miner().Mine(kalvren::test::BcoinRegtest::kCoinbaseMaturity);
    }

    void TearDown() override
    {
        account.reset();
        stranger.reset();
        stack.reset();
    }

    kalvren::test::BcoinRegtest& Node() { return stack->Node(); }

    Script OwnScript() const
    {
        const auto bytes = kalvren::crypto::DecodeHex(account->GetHtlcCompatibleAddress());
        kalvren::crypto::Hash160 hash;
        std::copy(bytes.begin(), bytes.end(), hash.begin());
        return Script::PayWitnessKeyHash(hash);
    }

    std::string Broadcast(const Transaction& transaction)
    {
        return AwaitFuture(account->SendTransaction(transaction));
    }

    // Runs a pass and counts the announcements it makes. The pass announces on its own thread
    // before its result is ready, so the count is whole once the result is.
    static AddressHistory UpdateHistory(BitcoinAccount& which, int& announcements)
    {
        QObject context;
        QObject::connect(
            &which, &BitcoinAccount::HistoryUpdated, &context, [&](const AddressHistory&) { ++announcements; },
            Qt::DirectConnection);
        return AwaitFuture(which.UpdateHistory());
    }

    static AddressHistory Stored()
    {
        std::optional<AddressHistory> stored;
        EXPECT_TRUE(KalvrenDatabase().GetAllTransactionHistory(stored));
        return stored.value_or(AddressHistory {});
    }

    TemporaryDatabase database { "history.db" };
    std::unique_ptr<BitcoinRegtestStack> stack;
    std::unique_ptr<BitcoinAccount> account;
    std::unique_ptr<BitcoinAccount> stranger;
    std::string coinbaseTxid;
};

TEST_P(BitcoinHistoryPeerTest, EveryTransactionOfTheWalletIsListedStoredAndKeptAcrossARestart)
{
    // A wallet without transactions: nothing stored, nothing announced.
    {
        int announcements = 0;
        EXPECT_TRUE(UpdateHistory(*stranger, announcements).empty());
        EXPECT_EQ(announcements, 0);
        EXPECT_TRUE(Stored().empty());
    }

    const std::string receiveTxid = stack->Miner().Pay({ Output(kCoin, OwnScript()) });
    stack->Miner().Mine(1);

    BitcoinAccount::SendBuildParams send;
    send.address = RegtestKey(0x47).WitnessAddress();
    send.amount = "1.5";
    const auto sent = AwaitFuture(account->BuildTransactionForSend(send));
    ASSERT_FALSE(sent.error) << sent.error_text;
    // It spends both the received coin and the mined one.
    ASSERT_EQ(sent.data.transaction.GetInputs().size(), 2u);
    const std::string sendTxid = Broadcast(sent.data.transaction);
    stack->Miner().Mine(1);

    const RegtestKey counterparty(0x48);
    const kalvren::core::api::HtlcConstructionData htlc(account->GetHtlcCompatibleAddress(),
        kalvren::crypto::EncodeHex(std::vector<std::uint8_t>(counterparty.hash.begin(), counterparty.hash.end())),
        "00105e5f", kalvren::utils::GenHtlcSecretHashHex256(kalvren::utils::GenHtlcSecretHex256()));
    const std::string htlcAddress = AwaitFuture(account->GetHtlcLocationAddress(htlc));
    const auto funding = AwaitFuture(account->BuildTransactionForFund("0.2", htlcAddress));
    const std::string fundTxid = Broadcast(funding.transaction);
    stack->Miner().Mine(1);

    const std::string pendingTxid = stack->Miner().Pay({ Output(kCoin / 4, OwnScript()) });
    kalvren::test::WaitUntilServerLists(
        stack->Observer(), kalvren::electrum::ScriptHashOf(OwnScript().GetBytes()), pendingTxid);

    const std::uint64_t coinbaseValue = Node().RestGet("/tx/" + coinbaseTxid)["outputs"][0]["value"].get<std::uint64_t>();
    const struct {
        const char* name;
        std::string txid;
        bool sent;
        std::string amount;
        bool mined;
        std::uint64_t fee = 0;
    } expected[] = {
        { "coinbase", coinbaseTxid, false,
            kalvren::core::FormatAmount(uint256_t(coinbaseValue), account->GetCurrencyUnit(), -1), true },
        { "receive", receiveTxid, false, "1", true },
        { "send", sendTxid, true, "1.5", true, sent.data.fee },
        { "HTLC funding", fundTxid, true, "0.2", true, funding.fee },
        { "unconfirmed receive", pendingTxid, false, "0.25", false },
    };

    int announcements = 0;
    const AddressHistory history = UpdateHistory(*account, announcements);
    EXPECT_EQ(announcements, 1);
    ASSERT_EQ(history.size(), std::size(expected));
    for (const auto& c : expected) {
        SCOPED_TRACE(c.name);
        const AddressHistoryEntry* entry = FindEntry(history, c.txid);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->direction, c.sent);
        EXPECT_EQ(entry->amount, c.amount);
        EXPECT_EQ(entry->currency_name, "BTC");
        EXPECT_EQ(entry->mined, c.mined);
        EXPECT_EQ(entry->timestamp > 0, c.mined);
        EXPECT_EQ(entry->fee, kalvren::core::FormatAmount(c.fee, account->GetCurrencyUnit(), -1));
        std::optional<kalvren::electrum::transaction_verbose::TransactionVerbose> verbose;
        EXPECT_TRUE(KalvrenDatabase().GetBtcLikeTransactionVerbose(c.txid, verbose));
    }

    // The history adds up to what the wallet holds: each send took out its amount and its fee.
    const kalvren::core::api::Balance balance = AwaitFuture(account->UpdateBalance());
    ASSERT_GT(sent.data.fee, 0u);
    EXPECT_EQ(HistoryBalance(history, "BTC", 8), uint256_t(int256_t(balance.confirmed) + balance.unconfirmed));

    // A restart: a new account over the same database finds the whole history stored, and
    // its first pass brings only what changed since, the receive that has now been mined.
    account.reset();
    SqlDatabase::Remove();
    account = stack->MakeAccount(true);
    AddressHistory stored = Stored();
    ASSERT_EQ(stored.size(), std::size(expected));
    for (const auto& entry : history) {
        SCOPED_TRACE(entry.tx_hash);
        const AddressHistoryEntry* back = FindEntry(stored, entry.tx_hash);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->direction, entry.direction);
        EXPECT_EQ(back->amount, entry.amount);
        EXPECT_EQ(back->mined, entry.mined);
        EXPECT_EQ(back->timestamp, entry.timestamp);
        EXPECT_EQ(back->to, entry.to);
        EXPECT_EQ(back->fee, entry.fee);
        // A coinbase has no sender; its empty list is stored as an empty text, which reads
        // back as one empty address.
        if (entry.from && entry.from->empty())
            EXPECT_EQ(back->from, std::vector<std::string> { "" });
        else
            EXPECT_EQ(back->from, entry.from);
    }

    stack->Miner().Mine(1);
    const AddressHistory second = UpdateHistory(*account, announcements);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].tx_hash, pendingTxid);
    EXPECT_TRUE(second[0].mined);
    EXPECT_GT(second[0].timestamp, 0);
    std::optional<AddressHistoryEntry> refreshed;
    ASSERT_TRUE(KalvrenDatabase().GetTransactionHistory(pendingTxid, refreshed));
    EXPECT_TRUE(refreshed && refreshed->mined);
    EXPECT_EQ(announcements, 2);

    // Once everything is stored as mined, a pass finds nothing new and announces nothing.
    EXPECT_TRUE(UpdateHistory(*account, announcements).empty());
    EXPECT_EQ(announcements, 2);
    EXPECT_EQ(Stored().size(), std::size(expected));
    EXPECT_EQ(HistoryBalance(Stored(), "BTC", 8), uint256_t(int256_t(balance.confirmed) + balance.unconfirmed));

    // A send stored before fees were kept is read again once, and gains its fee.
    kalvren::test::RunSql(database.File(), { "UPDATE transactions_history SET fee = NULL WHERE direction;" });
    const AddressHistory refetched = UpdateHistory(*account, announcements);
    ASSERT_EQ(refetched.size(), 2u);
    EXPECT_EQ(HistoryBalance(Stored(), "BTC", 8), uint256_t(int256_t(balance.confirmed) + balance.unconfirmed));
    EXPECT_TRUE(UpdateHistory(*account, announcements).empty());
}

// Fault: the account's own payment, mined before the account asked its server again and then
// dropped by the node with its block, stayed tracked as a broadcast the server had not listed
// yet: for minutes every send spent its change, which no longer exists, and was refused, while
// the coin it spent looked spent.
TEST_P(BitcoinHistoryPeerTest, AnOwnPaymentTheNodeDroppedLeavesItsCoinSpendableAtOnce)
{
    BitcoinAccount::SendBuildParams params;
    params.address = stranger->GetAddress();
    params.amount = "0.5";
    const auto first = AwaitFuture(account->BuildTransactionForSend(params));
    ASSERT_FALSE(first.error) << first.error_text;
    const std::string txid = Broadcast(first.data.transaction);
    const std::string block = Node().GenerateToAddress(1, stack->Miner().Address()).at(0);
    Node().Rpc("invalidateblock", { block });
    ASSERT_TRUE(Node().RestGet("/tx/" + txid).is_null()) << "bcoin leaves the payment out of its mempool";
    if (kalvren::test::PollsItsMempool(GetParam()))
        stack->Electrum().WaitForMempoolRefresh();

    const auto again = AwaitFuture(account->BuildTransactionForSend(params));
    ASSERT_FALSE(again.error) << again.error_text;
    ASSERT_EQ(again.data.transaction.GetInputs().size(), 1u);
    EXPECT_EQ(again.data.transaction.GetInputs().at(0).GetPreviousOutput(),
        first.data.transaction.GetInputs().at(0).GetPreviousOutput());
    EXPECT_EQ(Broadcast(again.data.transaction), EncodeHash(again.data.transaction.Hash()));
}

// Fault: a payment whose block was replaced stays shown as confirmed, in the balance or in
// the stored history, though the chain no longer holds it.
TEST_P(BitcoinHistoryPeerTest, APaymentWhoseBlockIsReplacedTurnsUnconfirmedAndConfirmsAgain)
{
    const std::string receiveTxid = stack->Miner().Pay({ Output(kCoin, OwnScript()) });
    const std::string block = Node().GenerateToAddress(1, stack->Miner().Address()).at(0);
    const kalvren::core::api::Balance mined = AwaitFuture(account->UpdateBalance());
    EXPECT_EQ(mined.unconfirmed, 0);
    int announcements = 0;
    const AddressHistory before = UpdateHistory(*account, announcements);
    const AddressHistoryEntry* entry = FindEntry(before, receiveTxid);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->mined);

    // The block goes; bcoin leaves its payment out of the mempool, so it is sent again.
    const std::string raw = Node().RestGet("/tx/" + receiveTxid).at("hex").get<std::string>();
    const int height = Node().GetBlockCount();
    Node().Rpc("invalidateblock", { block });
    ASSERT_EQ(Node().GetBlockCount(), height - 1);
    ASSERT_TRUE(Node().SendRawTransaction(raw, receiveTxid));
    kalvren::core::api::Balance reorganised;
    EXPECT_TRUE(SpinUntil([&] { return (reorganised = AwaitFuture(account->UpdateBalance())).unconfirmed == kCoin; }, 10s));
    EXPECT_EQ(reorganised.confirmed, mined.confirmed - kCoin);
    const AddressHistory after = UpdateHistory(*account, announcements);
    entry = FindEntry(after, receiveTxid);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->mined);
    std::optional<AddressHistoryEntry> stored;
    ASSERT_TRUE(KalvrenDatabase().GetTransactionHistory(receiveTxid, stored));
    EXPECT_TRUE(stored && !stored->mined);

    // A block on the other branch holds it again.
    stack->Miner().Mine(1);
    EXPECT_TRUE(SpinUntil([&] { return AwaitFuture(account->UpdateBalance()) == mined; }, 10s));
    const AddressHistory again = UpdateHistory(*account, announcements);
    entry = FindEntry(again, receiveTxid);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->mined);
    ASSERT_TRUE(KalvrenDatabase().GetTransactionHistory(receiveTxid, stored));
    EXPECT_TRUE(stored && stored->mined);
}

// Two blocks go at once, the first paying the wallet and the second holding the wallet's own
// payment: the server takes back only what they changed, the spend before the payment, and the
// confirmed balances are those of the chain below them again, then of the branch mined in
// their place. (The wallet's unconfirmed figure is its own: it still counts the payment it
// broadcast.)
TEST_P(BitcoinHistoryPeerTest, TwoBlocksReplacedAtOnceGiveBackWhatTheyMovedAndNothingElse)
{
    const kalvren::core::api::Balance before = AwaitFuture(account->UpdateBalance());
    stack->Miner().Pay({ Output(kCoin, OwnScript()) });
    const std::string first = Node().GenerateToAddress(1, stack->Miner().Address()).at(0);
    BitcoinAccount::SendBuildParams params;
    params.address = stranger->GetAddress();
    params.amount = "0.5";
    const auto payment = AwaitFuture(account->BuildTransactionForSend(params));
    ASSERT_FALSE(payment.error) << payment.error_text;
    Broadcast(payment.data.transaction);
    Node().GenerateToAddress(1, stack->Miner().Address());
    EXPECT_TRUE(SpinUntil([&] { return AwaitFuture(stranger->UpdateBalance()).confirmed == kCoin / 2; }, 10s));

    Node().Rpc("invalidateblock", { first });
    kalvren::core::api::Balance now;
    kalvren::core::api::Balance paid;
    const auto back = [&] {
        now = AwaitFuture(account->UpdateBalance());
        paid = AwaitFuture(stranger->UpdateBalance());
        return now.confirmed == before.confirmed && paid.confirmed == 0 && paid.unconfirmed == 0;
    };
    const auto shown = [&] {
        return "wallet " + now.confirmed.str() + " of " + before.confirmed.str() + ", paid " + paid.confirmed.str()
            + " + " + paid.unconfirmed.str();
    };
    EXPECT_TRUE(SpinUntil(back, 10s)) << shown();
    stack->Miner().Mine(2);
    EXPECT_TRUE(SpinUntil(back, 10s)) << "the blocks mined in their place hold neither transaction: " << shown();
}

// Fault: a claim whose fee was raised kept the replaced version as a row "not mined" through
// every later pass and restart, and the rows added up to more than the chain held.
TEST_P(BitcoinHistoryPeerTest, AClaimReplacedByOnePayingMoreLeavesOneRowThatAddsUpToTheChain)
{
    // An HTLC the account funds and may redeem itself, with the secret.
    const std::string secret = kalvren::utils::GenHtlcSecretHex256();
    const kalvren::core::api::HtlcConstructionData htlc(account->GetHtlcCompatibleAddress(),
        account->GetHtlcCompatibleAddress(), "00105e5f", kalvren::utils::GenHtlcSecretHashHex256(secret));
    const std::string script = account->GetHtlcContractCode(htlc);
    const auto funding = AwaitFuture(account->BuildTransactionForFund("0.01", AwaitFuture(account->GetHtlcLocationAddress(htlc))));
    const std::string fundTxid = Broadcast(funding.transaction);
    stack->Miner().Mine(1);
    const auto program = kalvren::crypto::Sha256(kalvren::crypto::DecodeHex(script));
    const auto& outputs = funding.transaction.GetOutputs();
    const int vout = static_cast<int>(std::find_if(outputs.begin(), outputs.end(), [&](const Output& output) {
        return output.GetScript() == Script::PayWitnessScriptHash(program);
    }) - outputs.begin());
    const auto redeem = [&](std::uint64_t fee) {
        return AwaitFuture(account->BuildTransactionForRedeem(fundTxid, vout, script, "0.01", 0, secret, fee));
    };
    const auto holds = [&] {
        uint256_t coins = 0;
        for (const auto& coin : Node().GetCoinsOfAddress(account->GetAddress()))
            coins += uint256_t(coin.at("value").get<std::uint64_t>());
        return coins;
    };
    QStringList dropped;
    QObject context;
    QObject::connect(account.get(), &BitcoinAccount::HistoryDropped, &context,
        [&](const QStringList& hashes) { dropped += hashes; }, Qt::DirectConnection);
    const std::string ownScriptHash = kalvren::electrum::ScriptHashOf(OwnScript().GetBytes());

    const std::string first = Broadcast(redeem(1430).transaction);
    kalvren::test::WaitUntilServerLists(stack->Observer(), ownScriptHash, first);
    int announcements = 0;
    ASSERT_NE(FindEntry(UpdateHistory(*account, announcements), first), nullptr);
    EXPECT_EQ(HistoryBalance(Stored(), "BTC", 8), holds());

    // Raised: the node replaces the first version, which the server no longer lists.
    const std::string raised = Broadcast(redeem(32591).transaction);
    kalvren::test::WaitUntilServerLists(stack->Observer(), ownScriptHash, raised);
    const AddressHistory pass = UpdateHistory(*account, announcements);
    EXPECT_NE(FindEntry(pass, raised), nullptr);
    EXPECT_EQ(FindEntry(pass, first), nullptr);
    EXPECT_EQ(FindEntry(Stored(), first), nullptr);
    EXPECT_EQ(dropped, QStringList { QString::fromStdString(first) }) << "told once";
    EXPECT_EQ(HistoryBalance(Stored(), "BTC", 8), holds());

    // Mined, and read again by a restarted account: one row, nothing more dropped.
    stack->Miner().Mine(1);
    account.reset();
    SqlDatabase::Remove();
    account = stack->MakeAccount(true);
    QObject::connect(account.get(), &BitcoinAccount::HistoryDropped, &context,
        [&](const QStringList& hashes) { dropped += hashes; }, Qt::DirectConnection);
    const AddressHistory restarted = UpdateHistory(*account, announcements);
    ASSERT_NE(FindEntry(restarted, raised), nullptr);
    EXPECT_TRUE(FindEntry(restarted, raised)->mined);
    EXPECT_EQ(FindEntry(Stored(), first), nullptr);
    EXPECT_EQ(dropped.size(), 1);
    EXPECT_EQ(HistoryBalance(Stored(), "BTC", 8), holds());
}

// Fault: a row counted what the server's verbose form claims a transaction pays. A server that
// shows a made-up output paying the wallet beside the transaction's true bytes showed money the
// wallet never got.
TEST_P(BitcoinHistoryPeerTest, ARowCountsWhatTheBytesPayNotWhatTheServerClaims)
{
    kalvren::test::LogCapture logs;
    const auto lies = [&] {
        return logs.Lines(QStringLiteral("accounts.log")).filter(QStringLiteral("The Electrum server ")).size();
    };
    const struct {
        const char* name;
        bool lying;
    } cases[] = { { "honest", false }, { "a made-up output of seven coins paying the wallet", true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A payment of its own for each case: a row stored as mined is not read again.
        const std::string received = stack->Miner().Pay({ Output(kCoin / 4, OwnScript()) });
        stack->Miner().Mine(1);
        kalvren::test::WaitUntilServerLists(
            stack->Observer(), kalvren::electrum::ScriptHashOf(OwnScript().GetBytes()), received);
        if (c.lying)
            stack->Electrum().SwitchOn(kalvren::test::ElectrumServerLie::MadeUpOutput, Output(7 * kCoin, OwnScript()));
        int announcements = 0;
        const AddressHistory history = UpdateHistory(*account, announcements);
        stack->Electrum().SwitchFaultsOff();
        const AddressHistoryEntry* entry = FindEntry(history, received);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->amount, "0.25");
        EXPECT_FALSE(entry->direction);
        EXPECT_EQ(lies(), c.lying ? 1 : 0) << "told once";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, BitcoinHistoryPeerTest, ::testing::ValuesIn(kalvren::test::kAllElectrumServerModes),
    kalvren::test::ModeTestName());

} // namespace bitcoin_history_peer_test
