#include "accounts/BitcoinAccount.h"
#include "accounts/SigningKey.h"

#include "bitcoin/Codecs.h"
#include "bitcoin/Endorsement.h"
#include "bitcoin/PaymentAddress.h"
#include "common/Log.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "electrum/ScriptHash.h"
#include "keys/KeyGenerator.h"
#include "keys/SegwitAddr.h"
#include "network/Error.h"
#include "support/BitcoinRegtestStack.h"
#include "support/ElectrumViews.h"
#include "support/PerModePeers.h"
#include "support/EventLoop.h"
#include "support/TestFiles.h"
#include "swaps/BlockchainState.h"
#include "swapprocessor/BitcoinLikeChain.h"
#include "swapprocessor/SecretScan.h"
#include "utils/Utils.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>

// Swap contracts on a bcoin regtest node through the test Electrum server, in each of the
// server's modes: the node runs the HTLC script for real, so a spend it accepts is one the
// network would accept.
namespace bitcoin_htlc_peer_test {

using namespace kalvren::bitcoin;
using kalvren::BitcoinAccount;
using kalvren::core::api::HtlcConstructionData;
using kalvren::peertopeer::BlockchainState;
using kalvren::swapprocessor::bitcoinlike::HtlcOutput;
using kalvren::swapprocessor::bitcoinlike::SecretScan;
using kalvren::swapprocessor::bitcoinlike::SecretShownBy;
using kalvren::test::AwaitFuture;
using kalvren::test::BcoinRegtest;
using kalvren::test::BitcoinRegtestStack;
using kalvren::test::ElectrumServerMode;
using Kind = kalvren::core::Error::Kind;

constexpr std::uint64_t kCoin = 100000000;
constexpr std::uint64_t kLocked = kCoin / 2;
const std::string kLockedText = "0.5";

// The lock time as the swap record writes it: four bytes, least significant first.
std::string LockTimeText(std::uint32_t lockTime)
{
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", lockTime & 0xff, (lockTime >> 8) & 0xff,
        (lockTime >> 16) & 0xff, (lockTime >> 24) & 0xff);
    return text;
}

class BitcoinHtlcPeerTest : public kalvren::test::PerModePeers<BitcoinHtlcPeerTest> {
protected:
    // An HTLC funded by the refunding wallet and mined, with what both parties know of it.
    struct FundedHtlc {
        std::string secret;
        std::string secretHash;
        std::uint32_t lockTime = 0;
        std::string script;
        BlockchainState::BtcLikeHtlcLocation location;
    };

public:
    static void StartPeers(ElectrumServerMode mode)
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x35)));
        BitcoinAccount::RegisterMetaTypes();
        stack = std::make_unique<BitcoinRegtestStack>();
        stack->Miner().MineToMaturity();
        stack->ConnectElectrum(mode);
        refunder = stack->MakeAccount(true);
        redeemer = stack->MakeAccount(false);
        ASSERT_NE(refunder->GetAddress(), redeemer->GetAddress());
        // One coin for each HTLC a test funds.
        stack->Miner().Pay({ Output(kCoin, refunder->OwnScript()), Output(kCoin, refunder->OwnScript()),
            Output(kCoin, refunder->OwnScript()), Output(kCoin, refunder->OwnScript()) });
        stack->Miner().Mine(1);
    }

    static void TearDownTestSuite()
    {
        refunder.reset();
        redeemer.reset();
        stack.reset();
    }

protected:
    static std::int64_t MedianTimePast() { return Node().Rpc("getblockchaininfo")["mediantime"].get<std::int64_t>(); }
    static kalvren::test::BcoinRegtest& Node() { return stack->Node(); }

    static bool InMempool(const std::string& txid)
    {
        const auto mempool = Node().GetRawMempool();
        return std::find(mempool.begin(), mempool.end(), txid) != mempool.end();
    }

    // Broadcasts through the account; the failure's text, or nothing when it was accepted.
    static std::optional<kalvren::core::Error> Broadcast(BitcoinAccount& account, const Transaction& transaction)
    {
        try {
            EXPECT_EQ(AwaitFuture(account.SendTransaction(transaction)), EncodeHash(transaction.Hash()));
            return std::nullopt;
        } catch (const kalvren::core::Error& error) {
            return error;
        }
    }

    // What the node's chain says the transaction pays in fee: its inputs minus its outputs.
    static std::uint64_t FeeOnTheNode(const Transaction& transaction)
    {
        const auto mined = Node().RestGet("/tx/" + EncodeHash(transaction.Hash()));
        std::uint64_t in = 0;
        for (const auto& input : mined.at("inputs"))
            in += input.at("coin").at("value").get<std::uint64_t>();
        std::uint64_t out = 0;
        for (const auto& output : mined.at("outputs"))
            out += output.at("value").get<std::uint64_t>();
        EXPECT_GE(in, out);
        return in - out;
    }

    static void BroadcastAndMine(BitcoinAccount& account, const Transaction& transaction)
    {
        const auto refusal = Broadcast(account, transaction);
        ASSERT_FALSE(refusal) << refusal->message;
        ASSERT_TRUE(InMempool(EncodeHash(transaction.Hash())));
        stack->Miner().Mine(1);
    }

    // Fails fatally, leaving `htlc` part-filled, when the funding does not pay the HTLC.
    static void Fund(std::uint32_t lockTime, FundedHtlc& htlc)
    {
        htlc.secret = kalvren::utils::GenHtlcSecretHex256();
        htlc.secretHash = kalvren::utils::GenHtlcSecretHashHex256(htlc.secret);
        htlc.lockTime = lockTime;
        const HtlcConstructionData data(refunder->GetHtlcCompatibleAddress(), redeemer->GetHtlcCompatibleAddress(),
            LockTimeText(lockTime), htlc.secretHash);
        htlc.script = refunder->GetHtlcContractCode(data);
        htlc.location.htlc_address = AwaitFuture(refunder->GetHtlcLocationAddress(data));
        // Both parties reach the same contract from the same data.
        EXPECT_EQ(redeemer->GetHtlcContractCode(data), htlc.script);
        EXPECT_EQ(AwaitFuture(redeemer->GetHtlcLocationAddress(data)), htlc.location.htlc_address);

        const auto funding = AwaitFuture(refunder->BuildTransactionForFund(kLockedText, htlc.location.htlc_address));
        EXPECT_EQ(funding.amount, kLocked);
        const auto program = kalvren::crypto::Sha256(kalvren::crypto::DecodeHex(htlc.script));
        const auto& outputs = funding.transaction.GetOutputs();
        const auto htlcOutput = std::find_if(outputs.begin(), outputs.end(),
            [&](const Output& output) { return output.GetScript() == Script::PayWitnessScriptHash(program); });
        ASSERT_NE(htlcOutput, outputs.end());
        EXPECT_EQ(htlcOutput->GetValue(), kLocked);
        BroadcastAndMine(*refunder, funding.transaction);
        // Fault: the fee shown for a funding is not what its inputs leave over its outputs.
        EXPECT_EQ(FeeOnTheNode(funding.transaction), funding.fee);
        EXPECT_EQ(funding.total, funding.amount + funding.fee);
        htlc.location.txid = EncodeHash(funding.transaction.Hash());
        htlc.location.vout = htlcOutput - outputs.begin();
    }

    static inline std::unique_ptr<BitcoinRegtestStack> stack;
    static inline std::unique_ptr<BitcoinAccount> refunder;
    static inline std::unique_ptr<BitcoinAccount> redeemer;
};

TEST_P(BitcoinHtlcPeerTest, TheSecretRedeemsTheHtlcAndIsReadBackFromTheChain)
{
    FundedHtlc htlc;
    ASSERT_NO_FATAL_FAILURE(Fund(static_cast<std::uint32_t>(MedianTimePast() + 7200), htlc));
    EXPECT_EQ(htlc.location.htlc_address.rfind("rb1q", 0), 0u);
    const int vout = static_cast<int>(*htlc.location.vout);

    // Even the most detailed log never holds the secret, not even of a spend the node refused
    // while the secret was not yet public.
    QTemporaryDir logs;
    kalvren::log::InitLoggers(kalvren::log::verbose, logs.path().toStdString());

    // The node runs the script: the wrong secret, or the right one under the refund key, fails.
    std::string wrongSecret = htlc.secret;
    wrongSecret[0] = wrongSecret[0] == '0' ? '1' : '0';
    const struct {
        const char* name;
        BitcoinAccount& account;
        std::string secret;
    } refused[] = {
        { "wrong secret", *redeemer, wrongSecret },
        { "refund key", *refunder, htlc.secret },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto spend = AwaitFuture(
            c.account.BuildTransactionForRedeem(htlc.location.txid, vout, htlc.script, kLockedText, 0, c.secret));
        const auto refusal = Broadcast(c.account, spend.transaction);
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->message.find("script-verify-flag"), std::string::npos) << refusal->message;
        EXPECT_EQ(refusal->kind, Kind::Refused) << refusal->message;
        // Fault: the refusal quotes the refused spend, whose witness holds the secret, and
        // the refusal's text reaches the swaps' log.
        EXPECT_EQ(refusal->message.find(c.secret), std::string::npos) << refusal->message;
        EXPECT_FALSE(InMempool(EncodeHash(spend.transaction.Hash())));
    }

    const auto redeem = AwaitFuture(
        redeemer->BuildTransactionForRedeem(htlc.location.txid, vout, htlc.script, kLockedText, 0, htlc.secret));
    EXPECT_EQ(redeem.total, kLocked);
    EXPECT_EQ(redeem.amount + redeem.fee, redeem.total);
    EXPECT_GE(redeem.fee, (redeem.transaction.VirtualSize() * BitcoinRegtestStack::FeeRateIn(Mode()) + 999) / 1000);
    EXPECT_EQ(redeem.transaction.GetLockTime(), 0u);
    EXPECT_EQ(redeem.transaction.GetInputs().at(0).GetSequence(), 0xfffffffdu) << "replaceable, to raise its fee";
    const std::string redeemTxid = EncodeHash(redeem.transaction.Hash());
    const auto refusal = Broadcast(*redeemer, redeem.transaction);
    ASSERT_FALSE(refusal) << refusal->message;
    kalvren::log::InitLoggers(kalvren::log::none, logs.path().toStdString());
    EXPECT_TRUE(kalvren::test::ReadFile(logs.filePath("accounts.log"))
                    .contains("Transaction broadcasted, txhash: " + QByteArray::fromStdString(redeemTxid)));
    EXPECT_FALSE(kalvren::test::ReadFolderFiles(logs.path()).toLower().contains(QByteArray::fromStdString(htlc.secret)));

    // The refunding party sees the secret as soon as the server shows the redeem waiting in the
    // mempool, in the history of the HTLC script: wherever the redeem pays, it spends that output.
    const std::string htlcScriptHash = kalvren::electrum::ScriptHashOf(
        Script::PayWitnessScriptHash(kalvren::crypto::Sha256(kalvren::crypto::DecodeHex(htlc.script))).GetBytes());
    kalvren::test::WaitUntilServerLists(stack->Observer(), htlcScriptHash, redeemTxid);
    const auto findSpend = [&](const std::string& fundingTxid, std::int64_t vout, const std::string& secretHash) {
        return AwaitFuture(std::async(std::launch::async, [&] {
            // A scan of its own each time: one that remembers what it read would skip it.
            return SecretScan()
                .Find(*refunder->GetElectrumObserver(), HtlcOutput { htlc.script, fundingTxid, vout, secretHash },
                    [](const std::string&) {})
                .spend;
        }));
    };
    const auto pending = findSpend(htlc.location.txid, *htlc.location.vout, htlc.secretHash);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->txid, redeemTxid);
    const std::vector<std::string> mempool = Node().GetRawMempool();
    EXPECT_NE(std::find(mempool.begin(), mempool.end(), redeemTxid), mempool.end()) << "found while unmined";
    EXPECT_EQ(pending->secret, htlc.secret);
    stack->Miner().Mine(1);
    std::uint64_t received = 0;
    for (const auto& coin : Node().GetCoinsOfAddress(redeemer->GetAddress()))
        received += coin["value"].get<std::uint64_t>();
    EXPECT_EQ(received, redeem.amount);
    // Fault: the fee shown for a redeem is not what the node sees it pay.
    EXPECT_EQ(FeeOnTheNode(redeem.transaction), redeem.fee);

    // Mined, the redeem is found the same way; a funding hash in capitals, as another client may
    // report it, names the same output.
    const auto found = findSpend(kalvren::utils::StdStringToUpper(htlc.location.txid), *htlc.location.vout, htlc.secretHash);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->txid, redeemTxid);
    EXPECT_GE(Node().Rpc("getrawtransaction", { redeemTxid, 1 })["confirmations"].get<int>(), 1);
    EXPECT_EQ(found->secret, htlc.secret);

    // Another output of the funding, or another secret hash, finds nothing.
    EXPECT_FALSE(findSpend(htlc.location.txid, *htlc.location.vout + 1, htlc.secretHash));
    EXPECT_FALSE(findSpend(htlc.location.txid, *htlc.location.vout, std::string(64, '0')));
}

TEST_P(BitcoinHtlcPeerTest, ARefundIsNonFinalUntilTheMedianTimePassesTheLockTime)
{
    FundedHtlc htlc;
    ASSERT_NO_FATAL_FAILURE(Fund(static_cast<std::uint32_t>(MedianTimePast() + 7200), htlc));
    const auto refund = AwaitFuture(refunder->BuildTransactionForRefund(
        htlc.location.txid, static_cast<int>(*htlc.location.vout), htlc.script, kLockedText, htlc.lockTime));
    EXPECT_EQ(refund.transaction.GetLockTime(), htlc.lockTime);
    EXPECT_EQ(refund.transaction.GetInputs().at(0).GetSequence(), 0xfffffffdu) << "replaceable, and the lock time counts";
    EXPECT_EQ(refund.transaction.GetInputs().at(0).GetWitness().GetItems().size(), 4u);
    EXPECT_EQ(refund.amount + refund.fee, kLocked);

    const auto early = Broadcast(*refunder, refund.transaction);
    ASSERT_TRUE(early) << "a refund before the lock time was accepted";
    EXPECT_NE(early->message.find("non-final"), std::string::npos) << early->message;
    EXPECT_EQ(early->kind, Kind::NotFinal) << early->message;

    // Blocks stamped after the lock time carry the median time past it.
    Node().Rpc("setmocktime", { htlc.lockTime + 600 });
    stack->Miner().Mine(11);
    ASSERT_GT(MedianTimePast(), static_cast<std::int64_t>(htlc.lockTime));
    BroadcastAndMine(*refunder, refund.transaction);
    const auto confirmations =
        Node().Rpc("getrawtransaction", { EncodeHash(refund.transaction.Hash()), 1 })["confirmations"].get<int>();
    EXPECT_GE(confirmations, 1);

    // A refund reveals no secret.
    const auto spend = kalvren::bitcoin::Transaction::Parse(kalvren::crypto::DecodeHex(
        Node().Rpc("getrawtransaction", { EncodeHash(refund.transaction.Hash()), 0 }).get<std::string>()));
    ASSERT_TRUE(spend);
    EXPECT_FALSE(SecretShownBy(*spend, htlc.location.txid, *htlc.location.vout, htlc.secretHash));
}

TEST_P(BitcoinHtlcPeerTest, ARefundCountsOnlyPastTheScriptsLockTimeWhileARedeemStillWorks)
{
    FundedHtlc refunded;
    FundedHtlc redeemed;
    const auto lockTime = static_cast<std::uint32_t>(MedianTimePast() + 7200);
    ASSERT_NO_FATAL_FAILURE(Fund(lockTime, refunded));
    ASSERT_NO_FATAL_FAILURE(Fund(lockTime, redeemed));
    const int refundedVout = static_cast<int>(*refunded.location.vout);
    const auto refund = AwaitFuture(
        refunder->BuildTransactionForRefund(refunded.location.txid, refundedVout, refunded.script, kLockedText, lockTime));

    const auto early = Broadcast(*refunder, refund.transaction);
    ASSERT_TRUE(early) << "a refund before the lock time was accepted";
    EXPECT_NE(early->message.find("non-final"), std::string::npos) << early->message;
    EXPECT_EQ(early->kind, Kind::NotFinal) << early->message;

    // The node's clock runs on from the mock time, so the median time lands a little past it.
    Node().Rpc("setmocktime", { lockTime + 1 });
    stack->Miner().Mine(11);
    const auto median = static_cast<std::uint32_t>(MedianTimePast());
    ASSERT_GT(median, lockTime);

    // Fault: a refund is sent once the median time reaches its lock time instead of passing it.
    const auto atMedian = AwaitFuture(
        refunder->BuildTransactionForRefund(refunded.location.txid, refundedVout, refunded.script, kLockedText, median));
    EXPECT_EQ(atMedian.transaction.GetLockTime(), median);
    const auto atMedianRefusal = Broadcast(*refunder, atMedian.transaction);
    ASSERT_TRUE(atMedianRefusal) << "a refund whose lock time equals the median time was accepted";
    EXPECT_NE(atMedianRefusal->message.find("non-final"), std::string::npos) << atMedianRefusal->message;
    EXPECT_EQ(atMedianRefusal->kind, Kind::NotFinal) << atMedianRefusal->message;

    // Past the lock time the node still runs the script's own lock: a refund whose lock time
    // is below the script's, or whose sequence is final (so that no lock time counts), fails it.
    const auto earlyLock = AwaitFuture(refunder->BuildTransactionForRefund(
        refunded.location.txid, refundedVout, refunded.script, kLockedText, lockTime - 1));
    // The same refund with a final sequence, signed again so that only the lock can fail it.
    Transaction finalSequence = refund.transaction;
    {
        const Input& signedInput = refund.transaction.GetInputs().at(0);
        finalSequence.GetInputs().at(0)
            = Input(signedInput.GetPreviousOutput(), signedInput.GetScript(), Input::kFinalSequence);
        const kalvren::SigningKey key(refunder->GetDerivationPath());
        const auto endorsement = CreateEndorsement(key.Secret(), Script(kalvren::crypto::DecodeHex(refunded.script)),
            finalSequence, 0, sighash::kAll, SignatureVersion::WitnessV0, kLocked);
        ASSERT_TRUE(endorsement);
        auto items = signedInput.GetWitness().GetItems();
        items.at(0) = *endorsement;
        finalSequence.GetInputs().at(0).SetWitness(Witness(items));
    }
    const struct {
        const char* fault;
        const Transaction& transaction;
    } refused[] = {
        { "the refund's lock time is taken from the caller rather than from the script", earlyLock.transaction },
        { "the refund's input has a final sequence, which switches its lock time off", finalSequence },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.fault);
        const auto refusal = Broadcast(*refunder, c.transaction);
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->message.find("script-verify-flag"), std::string::npos) << refusal->message;
        // Never to be valid, so not to be waited for as a lock time still to pass.
        EXPECT_EQ(refusal->kind, Kind::Refused) << refusal->message;
        EXPECT_FALSE(InMempool(EncodeHash(c.transaction.Hash())));
    }

    // Fault: the fee shown for a refund, or a redeem, is not what the node sees it pay.
    ASSERT_NO_FATAL_FAILURE(BroadcastAndMine(*refunder, refund.transaction));
    EXPECT_EQ(refund.total, kLocked);
    EXPECT_EQ(refund.amount + refund.fee, kLocked);
    EXPECT_EQ(refund.transaction.GetOutputs().at(0).GetValue(), refund.amount);
    EXPECT_EQ(FeeOnTheNode(refund.transaction), refund.fee);

    // Fault: a redeem is refused once the lock time has passed, though the secret alone spends it.
    const auto redeem = AwaitFuture(redeemer->BuildTransactionForRedeem(redeemed.location.txid,
        static_cast<int>(*redeemed.location.vout), redeemed.script, kLockedText, 0, redeemed.secret));
    ASSERT_NO_FATAL_FAILURE(BroadcastAndMine(*redeemer, redeem.transaction));
    EXPECT_EQ(redeem.amount + redeem.fee, kLocked);
    EXPECT_EQ(FeeOnTheNode(redeem.transaction), redeem.fee);
}

TEST_P(BitcoinHtlcPeerTest, SpendsThatCannotBeBuiltAreRefusedWithTheirReason)
{
    const std::string hash(64, 'a'), secret(64, '5'), script = "0x6382";
    const std::string prefix = "Failed to build HTLC transaction for BTC, ";
    struct Case {
        std::string txHash;
        int vout;
        std::string script, amount, secret, text;
    };
    std::vector<Case> cases = {
        { hash, 0, script, "0.000000001", secret, "satoshis amount not calculated" },
        { hash, 0, script, "0", secret, "satoshis amount is zero" },
        { hash.substr(1), 0, script, "0.1", secret, "funding output is malformed" },
        { hash, -1, script, "0.1", secret, "funding output is malformed" },
        { hash, 0, "0x638", "0.1", secret, "script is not hex" },
        { hash, 0, "63zz", "0.1", secret, "script is not hex" },
        { hash, 0, "0x", "0.1", secret, "script is not hex" },
        { hash, 0, script, "0.1", secret.substr(2), "secret is malformed" },
        { hash, 0, script, "0.1", secret + "00", "secret is malformed" },
    };
    if (Mode() == ElectrumServerMode::NoFeeEstimate) {
        // At the minimum relay rate an amount above the dust limit always pays the fee.
        cases.push_back({ hash, 0, script, "0.0000025", secret, "satoshis amount is below the dust limit" });
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            AwaitFuture(redeemer->BuildTransactionForRedeem(c.txHash, c.vout, c.script, c.amount, 0, c.secret));
            ADD_FAILURE() << "built";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), prefix + c.text);
        }
    }
    if (Mode() != ElectrumServerMode::NoFeeEstimate) {
        // 1000 satoshi cannot pay the fee of the spend's virtual size at 10 satoshi a byte, and 2000
        // would give more than half of them (about 1200) as fee: the spend waits for a lower fee.
        for (const char* amount : { "0.00001", "0.00002" }) {
            try {
                AwaitFuture(redeemer->BuildTransactionForRedeem(hash, 0, script, amount, 0, secret));
                ADD_FAILURE() << amount << " built";
            } catch (const kalvren::SpendPostponed& error) {
                EXPECT_EQ(std::string(error.what()).rfind("BTC redeem postponed, to be tried again later: fee ", 0), 0u)
                    << error.what();
            }
        }
    }
    // The same texts, each well formed, build ("0x" in front of the script included).
    EXPECT_NO_THROW(AwaitFuture(redeemer->BuildTransactionForRedeem(hash, 0, script, "0.1", 0, secret)));
}

TEST_P(BitcoinHtlcPeerTest, FundingPaysOnlyAVersionZeroScriptHashProgramOfItsNetwork)
{
    const HtlcConstructionData data(refunder->GetHtlcCompatibleAddress(), redeemer->GetHtlcCompatibleAddress(),
        LockTimeText(static_cast<std::uint32_t>(MedianTimePast() + 7200)), std::string(64, '5'));
    const std::string htlcAddress = AwaitFuture(refunder->GetHtlcLocationAddress(data));
    const std::string prefix = BcoinRegtest::Network().bech32Prefix;
    const auto [version, program] = segwit_addr::decode(prefix, htlcAddress);
    ASSERT_EQ(version, 0);
    ASSERT_EQ(program.size(), 32u);
    // The same program, or its first 20 bytes, in forms whose coins the contract would never see.
    const std::vector<std::uint8_t> shortProgram(program.begin(), program.begin() + 20);
    kalvren::crypto::Hash160 shortHash;
    std::copy(shortProgram.begin(), shortProgram.end(), shortHash.begin());
    const struct {
        const char* name;
        std::string address;
    } cases[] = {
        { "version-1 program", segwit_addr::encode(prefix, 1, program) },
        { "20-byte program", segwit_addr::encode(prefix, 0, shortProgram) },
        { "another network", segwit_addr::encode("tb", 0, program) },
        { "script-hash address", PaymentAddress(BcoinRegtest::Network().payScriptHashVersion, shortHash).Encode() },
    };
    const auto mempool = Node().GetRawMempool();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.address.empty());
        try {
            AwaitFuture(refunder->BuildTransactionForFund(kLockedText, c.address));
            ADD_FAILURE() << "built";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "can not decode destination address");
        }
    }
    EXPECT_EQ(Node().GetRawMempool(), mempool);
    EXPECT_NO_THROW(AwaitFuture(refunder->BuildTransactionForFund(kLockedText, htlcAddress)));
}

INSTANTIATE_TEST_SUITE_P(Modes, BitcoinHtlcPeerTest, ::testing::ValuesIn(kalvren::test::kAllElectrumServerModes),
    kalvren::test::ModeTestName());

} // namespace bitcoin_htlc_peer_test
