#include "swapprocessor/BitcoinLikeWorker.h"
#include "swapprocessor/ClaimNotes.h"
#include "currency/AmountText.h"
#include "swapprocessor/SwapProcessor.h"
#include "swapprocessor/SwapStepDriver.h"
#include "swapprocessor/BitcoinLikeChain.h"

#include "accounts/BitcoinAccount.h"
#include "bitcoin/Codecs.h"
#include "bitcoin/Script.h"
#include "common/Clock.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "electrum/ElectrumObserver.h"
#include "database/KalvrenDatabase.h"
#include "keys/KeyGenerator.h"
#include "network/Error.h"
#include "orderservice/OrderServiceClient.h"
#include "swaps/Swap.h"
#include "utils/Utils.h"

#include "support/BitcoinRegtestStack.h"
#include "support/ElectrumServer.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/RegtestKey.h"
#include "support/TemporaryDatabase.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The Bitcoin-like steps of two parties, a taker and a maker with a wallet each, on a bcoin
// regtest node through the test Electrum server. Each party's swap record comes from the real
// handshake, is stepped by the step driver over its own worker, and hears of the other's steps
// through the swap-data reports it would receive.
namespace bitcoin_like_worker_peer_test {

namespace protocol = kalvren::peertopeer::protocol;
using kalvren::BitcoinAccount;
using kalvren::bitcoin::Output;
using kalvren::peertopeer::BlockchainState;
using kalvren::peertopeer::Swap;
using kalvren::swapprocessor::BitcoinLikeWorker;
using kalvren::swapprocessor::ChainStep;
using kalvren::swapprocessor::ChainWorkers;
using kalvren::swapprocessor::SwapStepDriver;
using kalvren::test::AwaitFuture;
using kalvren::test::BitcoinRegtestStack;
using Location = BlockchainState::BtcLikeHtlcLocation;

constexpr std::uint64_t kCoin = 100000000;

// One party: its wallet, its worker and driver, and its record of the swap.
struct Party {
    explicit Party(std::unique_ptr<BitcoinAccount> wallet)
        : account(std::move(wallet))
        , worker(std::vector<kalvren::core::api::Account*> { account.get() }, kalvren::config::BlockchainSettings())
        , driver(ChainWorkers { &worker, nullptr, nullptr })
    {
    }

    std::unique_ptr<BitcoinAccount> account;
    BitcoinLikeWorker worker;
    SwapStepDriver driver;
    Swap swap;
    Party* peer = nullptr;
    // What the last pass threw.
    std::string failure;
    // Reports to the peer that it applied, by action.
    std::vector<protocol::SwapDataActionType> reported;
};

class BitcoinLikeWorkerPeerTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        BitcoinAccount::RegisterMetaTypes();
        stack = std::make_unique<BitcoinRegtestStack>();
        stack->Miner().MineToMaturity();
        stack->ConnectElectrum();
    }

    static void TearDownTestSuite() { stack.reset(); }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(database.Create());
        ASSERT_NO_FATAL_FAILURE(NewParties());
    }

    // Two fresh wallets: the key generator's entropy picks them.
    void NewParties()
    {
        static std::uint8_t entropy = 0x40;
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, ++entropy)));
        taker = std::make_unique<Party>(stack->MakeAccount(true));
        maker = std::make_unique<Party>(stack->MakeAccount(false));
        taker->peer = maker.get();
        maker->peer = taker.get();
    }

    void TearDown() override { stack->Pool().wait_until_idle(); }

    static kalvren::test::BcoinRegtest& Node() { return stack->Node(); }
    static std::int64_t MedianTimePast() { return Node().Rpc("getblockchaininfo")["mediantime"].get<std::int64_t>(); }

    // Pays each amount in an output of its own to the wallet, and mines it.
    static void Pay(const BitcoinAccount& account, const std::vector<std::uint64_t>& amounts)
    {
        const auto keyHash = kalvren::crypto::DecodeHex(account.GetHtlcCompatibleAddress());
        kalvren::crypto::Hash160 hash;
        std::copy(keyHash.begin(), keyHash.end(), hash.begin());
        std::vector<Output> outputs;
        for (const std::uint64_t amount : amounts)
            outputs.emplace_back(amount, kalvren::bitcoin::Script::PayWitnessKeyHash(hash));
        stack->Miner().Pay(outputs);
        stack->Miner().Mine(1);
    }

    // Both records after the handshake of a BTC for BTC order: the taker funds alpha, the maker beta.
    void Agree(const std::string& alphaAmount, const std::string& betaAmount)
    {
        kalvren::orderservice::order::Order order;
        order.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        order.is_accepted = true;
        order.alpha_asset.name = "BTC";
        order.alpha_asset.nominal_amount = alphaAmount;
        order.beta_asset.name = "BTC";
        order.beta_asset.nominal_amount = betaAmount;
        order.maker.id = "maker";
        order.taker = kalvren::orderservice::order::Participant {};
        order.taker->id = "taker";
        const auto identities = [](const BitcoinAccount& account) {
            return Swap::OwnIdentities { account.GetAddress(), account.GetAddress(), account.GetHtlcCompatibleAddress(),
                account.GetHtlcCompatibleAddress() };
        };
        const auto builder = [](const BitcoinAccount& account) {
            return [&account](const QString&, const kalvren::core::api::HtlcConstructionData& data) {
                return std::optional<std::string>(account.GetHtlcContractCode(data));
            };
        };
        taker->swap = *Swap::Create(order, identities(*taker->account), Swap::Role::Taker);
        maker->swap = *Swap::Create(order, identities(*maker->account), Swap::Role::Maker);
        ASSERT_EQ(maker->swap.SwapRequestReceived(taker->swap.CreateSwapRequest(), builder(*maker->account)),
            Swap::HandshakeOutcome::Agreed);
        ASSERT_EQ(taker->swap.SwapAcceptReceived(maker->swap.CreateSwapAccept(), builder(*taker->account)),
            Swap::HandshakeOutcome::Agreed);
    }

    // The peer takes the report in as the processor would, and the maker allows the taker's
    // redeem once the taker has verified its funding.
    void Relay(Party& from, protocol::SwapDataActionType action, bool success)
    {
        Party& to = *from.peer;
        const auto sent = Swap::GetSwapFromSwapData(from.swap.CreateSwapData(action, success));
        ASSERT_TRUE(sent);
        if (to.swap.SwapDataReceived(action, success, *sent) != Swap::SwapDataOutcome::Applied)
            return;
        from.reported.push_back(action);
        if (allowRedeem && to.swap.role == Swap::Role::Maker && action == protocol::fund_verify_action && success)
            Relay(to, protocol::allow_redeem_action, true);
    }

    // One pass of the processor over the party's swap, on a thread of its own while this one
    // turns the event loop that carries the Electrum answers.
    void Pass(Party& party)
    {
        party.failure.clear();
        AwaitFuture(std::async(std::launch::async, [&] {
            const bool allowSend = !party.swap.error_state;
            const kalvren::swapprocessor::SwapDataReport report
                = [&](protocol::SwapDataActionType action, bool success, bool) {
                      if (allowSend)
                          Relay(party, action, success);
                  };
            try {
                if (party.swap.error_state)
                    party.driver.ProcessSwapError(false, party.swap, report);
                else
                    party.driver.ProcessSwapNormal(true, party.swap, report);
            } catch (const kalvren::core::Error& error) {
                party.failure = error.message;
            } catch (const std::exception& error) {
                party.failure = error.what();
            }
        }));
    }

    // Passes of both parties, a block mined after each round that left transactions waiting,
    // until `done` holds or 30 rounds went by.
    template <typename Done> bool DriveUntil(Done done)
    {
        for (int round = 0; round < 30; ++round) {
            Pass(*taker);
            Pass(*maker);
            if (done())
                return true;
            if (!Node().GetRawMempool().empty())
                stack->Miner().Mine(1);
        }
        return done();
    }

    // Both HTLCs funded and verified by the peer; the maker never allows the redeem.
    void FundBothWithoutRedeem()
    {
        Pay(*taker->account, { kCoin });
        Pay(*maker->account, { kCoin });
        ASSERT_NO_FATAL_FAILURE(Agree("0.01", "0.02"));
        allowRedeem = false;
        ASSERT_TRUE(DriveUntil([&] {
            return taker->swap.alpha_blockchain_state.fund.verified && maker->swap.beta_blockchain_state.fund.verified;
        })) << taker->failure << maker->failure;
    }

    // A funding of the taker's HTLC, signed and not broadcast.
    kalvren::bitcoin::Transaction SignFunding() const
    {
        const std::string htlc = AwaitFuture(taker->account->GetHtlcLocationAddress(taker->swap.alpha_htlc_construction_data));
        return AwaitFuture(taker->account->BuildTransactionForFund("0.01", htlc)).transaction;
    }

    // Notes a signed funding in the taker's swap as the worker does before its broadcast.
    void NoteFunding(const kalvren::bitcoin::Transaction& transaction) const
    {
        const auto& outputs = transaction.GetOutputs();
        const auto htlc = std::find_if(outputs.begin(), outputs.end(), [](const Output& o) { return o.GetValue() == kCoin / 100; });
        taker->swap.AppendTxInfo("alpha", "fund",
            { { "hash", kalvren::bitcoin::EncodeHash(transaction.Hash()) },
                { "raw", kalvren::crypto::EncodeHex(transaction.Serialize()) }, { "vout", htlc - outputs.begin() } });
    }

    // Another payment of the taker, mined, spends the coins of the signed funding.
    void SpendCoinsOf(const kalvren::bitcoin::Transaction& funding) const
    {
        BitcoinAccount::SendBuildParams spend;
        spend.address = stack->Miner().Address();
        spend.amount = "0.5";
        const auto payment = AwaitFuture(taker->account->BuildTransactionForSend(spend));
        ASSERT_FALSE(payment.error) << payment.error_text;
        ASSERT_EQ(payment.data.transaction.GetInputs().at(0).GetPreviousOutput(), funding.GetInputs().at(0).GetPreviousOutput());
        AwaitFuture(taker->account->SendTransaction(payment.data.transaction));
        stack->Miner().Mine(1);
    }

    // The taker's swap failed after its funding was signed and noted, before the broadcast
    // reached the chain: its answer was lost.
    void FailAfterSigning(const kalvren::bitcoin::Transaction& funding) const
    {
        BlockchainState& alpha = taker->swap.alpha_blockchain_state;
        alpha.deploy.tx = "null";
        alpha.deploy.tx_conf = 1;
        alpha.deploy.verified = true;
        NoteFunding(funding);
        taker->swap.error_state = true;
    }

    // The taker's clock past its refund time, and the chain's median time past the alpha expiry.
    void PastTheAlphaExpiry()
    {
        const std::int64_t expiry = taker->swap.communication.alpha_expiry;
        clock.SetSecs(expiry + Swap::kRefundDelaySecs + 1);
        Node().Rpc("setmocktime", { expiry + 600 });
        stack->Miner().Mine(11);
    }

    // The outputs the node holds for the address, mempool ones included.
    static std::size_t OutputsPaying(const std::string& address) { return Node().GetCoinsOfAddress(address).size(); }

    static Location LocationOf(const BlockchainState& state) { return std::get<Location>(state.htlc_location); }

    static inline std::unique_ptr<BitcoinRegtestStack> stack;
    kalvren::test::TemporaryDatabase database { QStringLiteral("swaps.db") };
    // The swaps' clock starts at the chain's time, which earlier tests may have moved ahead.
    kalvren::test::ManualClock clock { std::max<std::int64_t>(QDateTime::currentSecsSinceEpoch(), MedianTimePast() + 3600) };
    std::unique_ptr<Party> taker;
    std::unique_ptr<Party> maker;
    bool allowRedeem = true;
};

// The whole swap for both roles: each funds its HTLC, the other verifies it, the taker redeems
// beta with its secret, the maker reads the secret from that redeem and redeems alpha. The
// taker's wallet holds just enough for its funding, so that funding has no change output and
// pays the HTLC at index 0; the maker's has change first and the HTLC at index 1. 0.001 BTC is
// exactly 100000 satoshi, which a value read as a double and cut off would miss by one.
TEST_F(BitcoinLikeWorkerPeerTest, BothRolesFundVerifyAndRedeemEachOthersHtlc)
{
    constexpr std::uint64_t kAlpha = 100000;
    // Enough for the funding and the fee of a funding with change, but too little for the change.
    Pay(*taker->account, { kAlpha + 1700 });
    Pay(*maker->account, { kCoin });
    ASSERT_NO_FATAL_FAILURE(Agree("0.001", "0.002"));
    const std::string secret = taker->swap.communication.secret_plain;
    ASSERT_FALSE(secret.empty());
    ASSERT_TRUE(maker->swap.communication.secret_plain.empty());

    ASSERT_TRUE(DriveUntil([&] {
        return taker->swap.state == Swap::State::RedeemSucceed && maker->swap.state == Swap::State::RedeemSucceed;
    })) << "taker " << taker->swap.GetStateString() << " " << taker->failure << "; maker "
        << maker->swap.GetStateString() << " " << maker->failure;
    EXPECT_FALSE(taker->swap.error_state);
    EXPECT_FALSE(maker->swap.error_state);
    EXPECT_EQ(maker->swap.communication.secret_plain, secret) << "the maker learns the secret from the taker's redeem";

    const Location alpha = LocationOf(taker->swap.alpha_blockchain_state);
    const Location beta = LocationOf(maker->swap.beta_blockchain_state);
    EXPECT_EQ(alpha.vout, 0) << "a funding without change pays the HTLC at index 0";
    EXPECT_EQ(beta.vout, 1);
    const auto alphaFunding = Node().Rpc("getrawtransaction", { alpha.txid, 1 });
    EXPECT_EQ(alphaFunding["vout"].size(), 1u);
    // Each HTLC was paid once, with the agreed amount, and spent.
    for (const auto& [location, amount] : { std::pair { alpha, 100000 }, std::pair { beta, 200000 } }) {
        const auto funding = Node().RestGet("/tx/" + location.txid);
        EXPECT_EQ(funding["outputs"][static_cast<std::size_t>(*location.vout)]["value"], amount);
        EXPECT_EQ(funding["outputs"][static_cast<std::size_t>(*location.vout)]["address"], location.htlc_address);
        EXPECT_EQ(OutputsPaying(location.htlc_address), 0u) << "the HTLC output is spent";
    }
    // The redeems that spent them are the ones each party recorded, and pay the redeemer.
    for (const auto& [party, state] : { std::pair { taker.get(), &taker->swap.beta_blockchain_state },
             std::pair { maker.get(), &maker->swap.alpha_blockchain_state } }) {
        const auto redeem = Node().RestGet("/tx/" + state->redeem.tx);
        ASSERT_FALSE(redeem.is_null());
        EXPECT_GE(redeem["height"].get<int>(), 0);
        EXPECT_EQ(redeem["outputs"][0]["address"], party->account->GetAddress());
    }
    // The peer's redeem of our own HTLC is the same transaction on both records.
    EXPECT_TRUE(kalvren::utils::StdStringToLower(taker->swap.alpha_blockchain_state.redeem.tx)
        == kalvren::utils::StdStringToLower(maker->swap.alpha_blockchain_state.redeem.tx));
    EXPECT_TRUE(maker->swap.alpha_blockchain_state.redeem.verified);

    // The maker's scan finds that redeem as well, though its block is stamped before the swap
    // began (this clock runs an hour ahead of the chain's): a block's time need only pass the
    // median of the blocks before it.
    const std::string redeemTx = maker->swap.alpha_blockchain_state.redeem.tx;
    const auto redeemBlockTime = Node().Rpc("getrawtransaction", { redeemTx, 1 })["blocktime"].get<std::int64_t>();
    const auto& terms = maker->swap.communication;
    ASSERT_LT(redeemBlockTime, std::min(terms.alpha_utc_time_secs, terms.beta_utc_time_secs));
    Swap unaware = maker->swap;
    unaware.communication.secret_plain.clear();
    unaware.alpha_blockchain_state.redeem.tx.clear();
    const kalvren::swapprocessor::SwapDataReport ignore = [](protocol::SwapDataActionType, bool, bool) {};
    AwaitFuture(std::async(std::launch::async, [&] {
        maker->worker.Run(ChainStep::RedeemScan,
            kalvren::swapprocessor::ChainStepCall { unaware, kalvren::swapprocessor::SwapSide::Alpha, true, ignore, true });
    }));
    EXPECT_EQ(unaware.communication.secret_plain, secret);
    EXPECT_EQ(unaware.alpha_blockchain_state.redeem.tx, redeemTx);
}

// The taker declared a wallet that its redeem never pays, and its redeem waits in the mempool:
// the maker's scan reads every spend of its HTLC output in the HTLC script's history, takes the
// secret from the unconfirmed redeem, and the maker redeems alpha at its next pass while that
// redeem is still unmined.
TEST_F(BitcoinLikeWorkerPeerTest, TheMakerTakesTheSecretFromAnUnconfirmedRedeemPayingAnUndeclaredWallet)
{
    Pay(*taker->account, { kCoin });
    Pay(*maker->account, { kCoin });
    ASSERT_NO_FATAL_FAILURE(Agree("0.01", "0.02"));
    maker->swap.communication.beta_wallet_redeem_identity = kalvren::test::RegtestKey(0x33).WitnessAddress();
    ASSERT_TRUE(DriveUntil([&] { return !taker->swap.beta_blockchain_state.redeem.tx.empty(); }))
        << taker->failure << maker->failure;
    const std::string redeem = taker->swap.beta_blockchain_state.redeem.tx;
    const auto inMempool = [&] {
        const std::vector<std::string> mempool = Node().GetRawMempool();
        return std::find(mempool.begin(), mempool.end(), redeem) != mempool.end();
    };
    ASSERT_TRUE(inMempool());

    maker->swap.SetLastScanTime("beta", "redeem", 0);
    for (int pass = 0; pass < 3 && maker->swap.alpha_blockchain_state.redeem.tx.empty(); ++pass)
        Pass(*maker);
    EXPECT_TRUE(maker->failure.empty()) << maker->failure;
    EXPECT_EQ(maker->swap.communication.secret_plain, taker->swap.communication.secret_plain);
    EXPECT_EQ(maker->swap.beta_blockchain_state.redeem.tx, redeem);
    EXPECT_EQ(maker->swap.beta_blockchain_state.redeem.tx_conf, 0);
    EXPECT_FALSE(maker->swap.alpha_blockchain_state.redeem.tx.empty()) << "the maker waited for the taker's redeem";
    EXPECT_TRUE(inMempool()) << "the taker's redeem was mined meanwhile";
    ASSERT_TRUE(DriveUntil([&] { return maker->swap.IsAlphaRedeemed() && taker->swap.IsBetaRedeemed(); }))
        << taker->failure << maker->failure;
}

// The maker's redeem of alpha waits in the mempool while passes go by without a block: it stays
// the claim, one version, until the block that mines it confirms it. The same claim replaced in
// the mempool by another spend of the HTLC, with no block between, is no longer the claim at the
// next pass: no block came, but the server no longer holds it.
TEST_F(BitcoinLikeWorkerPeerTest, AClaimWaitingForItsBlockStaysAsSentUntilTheServerLosesIt)
{
    for (const bool replaced : { false, true }) {
        SCOPED_TRACE(replaced ? "replaced in the mempool" : "held until its block");
        ASSERT_NO_FATAL_FAILURE(NewParties());
        Pay(*taker->account, { kCoin });
        Pay(*maker->account, { kCoin });
        ASSERT_NO_FATAL_FAILURE(Agree("0.01", "0.02"));
        ASSERT_TRUE(DriveUntil([&] { return !maker->swap.alpha_blockchain_state.redeem.tx.empty(); }))
            << taker->failure << maker->failure;
        const BlockchainState& alpha = maker->swap.alpha_blockchain_state;
        const std::string claim = alpha.redeem.tx;
        const int tip = Node().GetBlockCount();
        if (replaced) {
            const Location htlc = LocationOf(alpha);
            const std::uint64_t fee = maker->swap.GetTxInfos("alpha", "redeem").back().at("fee").get<std::uint64_t>();
            const auto rival = AwaitFuture(maker->account->BuildTransactionForRedeem(htlc.txid, static_cast<int>(*htlc.vout),
                maker->swap.alpha_contract, "0.01", 0, maker->swap.communication.secret_plain, fee * 3));
            ASSERT_TRUE(Node().SendRawTransaction(kalvren::crypto::EncodeHex(rival.transaction.Serialize()),
                kalvren::bitcoin::EncodeHash(rival.transaction.Hash())));
        }
        for (int pass = 0; pass < 3; ++pass)
            Pass(*maker);
        ASSERT_EQ(Node().GetBlockCount(), tip) << "no block came meanwhile";
        if (replaced) {
            EXPECT_NE(alpha.redeem.tx, claim) << "a claim the server lost is still taken for the one waiting for its block";
            continue;
        }
        EXPECT_TRUE(maker->failure.empty()) << maker->failure;
        EXPECT_EQ(alpha.redeem.tx, claim);
        EXPECT_EQ(alpha.redeem.tx_conf, 0);
        EXPECT_EQ(maker->swap.GetTxInfos("alpha", "redeem").size(), 1u) << "no block passed it by: nothing to raise";
        stack->Miner().Mine(1);
        Pass(*maker);
        EXPECT_EQ(alpha.redeem.tx, claim);
        EXPECT_GE(alpha.redeem.tx_conf, 1) << "the first pass after its block confirms it";
    }
}

// A maker closed once its funding was confirmed and scanned, while the taker redeemed beta, and
// opened again 30 seconds later on its stored record: its first pass that reaches its server
// finds the redeem and the secret on the chain, the next one redeems alpha. The scan its record
// holds from before the close is not waited out, nor is one of the reopened maker that could not
// ask (its server not reached yet, as right after an unlock).
class ReopenedMakerPeerTest : public BitcoinLikeWorkerPeerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReopenedMakerPeerTest, FindsTheSecretInItsFirstPassThatReachesItsServer)
{
    const bool serverAwayAtFirst = GetParam();
    Pay(*taker->account, { kCoin });
    Pay(*maker->account, { kCoin });
    ASSERT_NO_FATAL_FAILURE(Agree("0.01", "0.02"));
    allowRedeem = false;
    ASSERT_TRUE(DriveUntil([&] {
        return maker->swap.state == Swap::State::FundSucceed && maker->swap.GetLastScanTime("beta", "redeem") != 0;
    })) << maker->swap.GetStateString() << " " << maker->failure;
    const Swap stored = maker->swap;

    // While the maker is away, the taker has its permission and redeems beta.
    Relay(*maker, protocol::allow_redeem_action, true);
    for (int pass = 0; pass < 3 && taker->swap.beta_blockchain_state.redeem.tx.empty(); ++pass)
        Pass(*taker);
    ASSERT_FALSE(taker->swap.beta_blockchain_state.redeem.tx.empty()) << taker->failure;

    clock.AdvanceSecs(30);
    auto reopened = std::make_unique<Party>(std::move(maker->account));
    reopened->swap = stored;
    reopened->peer = taker.get();
    taker->peer = reopened.get();
    maker.reset();
    kalvren::electrum::ElectrumObserver& observer = *reopened->account->GetElectrumObserver();
    if (serverAwayAtFirst) {
        stack->Electrum().Kill();
        ASSERT_TRUE(kalvren::test::SpinUntil([&] { return !reopened->account->BitcoinObserverIsConnected(); }, std::chrono::seconds(30)));
        Pass(*reopened);
        ASSERT_TRUE(reopened->swap.communication.secret_plain.empty());
        stack->Electrum().Start();
        observer.RetryNow();
        ASSERT_TRUE(kalvren::test::SpinUntil([&] { return reopened->account->BitcoinObserverIsConnected(); }, std::chrono::seconds(30)));
    }
    Pass(*reopened);
    EXPECT_EQ(reopened->swap.communication.secret_plain, taker->swap.communication.secret_plain) << reopened->failure;
    EXPECT_EQ(reopened->swap.beta_blockchain_state.redeem.tx, taker->swap.beta_blockchain_state.redeem.tx);
    clock.AdvanceSecs(1);
    Pass(*reopened);
    EXPECT_FALSE(reopened->swap.alpha_blockchain_state.redeem.tx.empty()) << reopened->failure;
    maker = std::move(reopened);
}

INSTANTIATE_TEST_SUITE_P(ServerAtFirst, ReopenedMakerPeerTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Away" : "Reached"); });

// Two swaps of one installation in one processor, over one wallet. The funding of the first
// goes to a server that neither takes it to the node nor answers, so its step waits for the
// request's deadline; the second, whose funding was mined while the processor was down, has
// its confirmation taken and announced meanwhile, before anything of the first.
TEST_F(BitcoinLikeWorkerPeerTest, AnUnansweredBroadcastOfOneSwapHoldsUpNoOtherSwapsStep)
{
    Pay(*taker->account, { kCoin, kCoin });
    kalvren::test::FixedConfigurator configurator { kalvren::config::Config(nlohmann::json {
        { "common", { { "net-type", "testnet" } } },
        { "testnet", { { "servers", { { "order-server", { { "address", "wss://127.0.0.1:9" } } } } } } } }) };
    QObject signalsParent;
    // Never started: the processor only needs its identity.
    kalvren::orderservice::OrderServiceClient client { &configurator, &signalsParent };
    const std::string own = client.NetworkIdentity().id;

    // Made in this order, the held swap's id sorts first: a pass that stores both announces it first.
    ASSERT_NO_FATAL_FAILURE(Agree("0.01", "0.02"));
    Pass(*taker);
    ASSERT_FALSE(taker->swap.alpha_blockchain_state.fund.tx.empty()) << taker->failure;
    ASSERT_EQ(taker->swap.alpha_blockchain_state.fund.tx_conf, 0);
    Swap confirming = taker->swap;
    stack->Miner().Mine(1);
    ASSERT_NO_FATAL_FAILURE(Agree("0.01", "0.02"));
    Swap held = taker->swap;
    held.id = "0-held";
    confirming.id = "1-confirming";
    for (Swap* swap : { &held, &confirming }) {
        swap->taker->id = own;
        ASSERT_TRUE(kalvren::core::database::KalvrenDatabase().AddUpdateSwap(*swap));
    }

    std::mutex announcedMutex;
    std::vector<Swap> announced;
    stack->Electrum().HoldNextBroadcast();
    BitcoinLikeWorker worker({ taker->account.get() }, kalvren::config::BlockchainSettings());
    SwapStepDriver driver(ChainWorkers { &worker, nullptr, nullptr });
    thread_pool background { 1 };
    kalvren::swapprocessor::SwapProcessor processor({ taker->account.get() }, &client, background, &driver);
    QObject::connect(&processor, &kalvren::swapprocessor::SwapProcessor::SwapUpdated, &processor,
        [&](const Swap& swap) {
            std::lock_guard<std::mutex> lock(announcedMutex);
            announced.push_back(swap);
        },
        Qt::DirectConnection);
    processor.Start();
    const auto confirmed = [&] {
        std::lock_guard<std::mutex> lock(announcedMutex);
        return std::any_of(announced.begin(), announced.end(), [](const Swap& swap) {
            return swap.id == "1-confirming" && swap.alpha_blockchain_state.fund.tx_conf > 0;
        });
    };
    // Beyond the held request's deadline: steps taken one after the other would announce the
    // confirmation only after it.
    ASSERT_TRUE(kalvren::test::SpinUntil(confirmed, std::chrono::seconds(180)));
    {
        std::lock_guard<std::mutex> lock(announcedMutex);
        for (const Swap& swap : announced)
            EXPECT_NE(swap.id, "0-held") << "the held swap's step ended before the other's";
    }
    EXPECT_TRUE(Node().GetRawMempool().empty()) << "the held funding reached the node";
    stack->Electrum().ReleaseHeldBroadcast();
    processor.Stop();
}

// Each party refunds its own HTLC once the other never redeemed it, and the chain refuses the
// refund as not final until its median time has passed the lock time. A refused refund is
// broadcast again with the next block or a minute later, not at every pass.
TEST_F(BitcoinLikeWorkerPeerTest, EachRoleRefundsOnlyOnceTheMedianTimePassesTheLockTime)
{
    ASSERT_NO_FATAL_FAILURE(FundBothWithoutRedeem());

    kalvren::test::LogCapture logs(kalvren::log::verbose);
    const auto broadcasts = [&] { return logs.Lines(QStringLiteral("accounts.log")).filter(QStringLiteral("Send raw transaction")).size(); };
    const struct {
        Party* party;
        BlockchainState Swap::*own;
        std::int64_t expiry;
    } refunds[] = {
        { maker.get(), &Swap::beta_blockchain_state, maker->swap.communication.beta_expiry },
        { taker.get(), &Swap::alpha_blockchain_state, taker->swap.communication.alpha_expiry },
    };
    for (const auto& c : refunds) {
        SCOPED_TRACE(kalvren::peertopeer::Swap::Role::Taker == c.party->swap.role ? "taker" : "maker");
        const BlockchainState& own = c.party->swap.*c.own;
        clock.SetSecs(c.expiry + Swap::kRefundDelaySecs + 1);
        ASSERT_LT(MedianTimePast(), c.expiry);

        const int before = broadcasts();
        Pass(*c.party);
        EXPECT_EQ(own.refund.tx, "") << "a refund the chain refuses as not final is not recorded as sent";
        EXPECT_EQ(broadcasts(), before + 1);
        Pass(*c.party);
        clock.AdvanceSecs(BitcoinLikeWorker::kRetrySecs - 5);
        Pass(*c.party);
        EXPECT_EQ(broadcasts(), before + 1) << "no new block and less than a minute: not tried again";
        clock.AdvanceSecs(5);
        Pass(*c.party);
        EXPECT_EQ(broadcasts(), before + 2) << "a minute later it is tried again";
        stack->Miner().Mine(1);
        Pass(*c.party);
        EXPECT_EQ(broadcasts(), before + 3) << "a new block: tried again";
        EXPECT_EQ(own.refund.tx, "");

        // Blocks stamped past the lock time carry the median time past it.
        Node().Rpc("setmocktime", { c.expiry + 600 });
        stack->Miner().Mine(11);
        ASSERT_GT(MedianTimePast(), c.expiry);
        Pass(*c.party);
        ASSERT_FALSE(own.refund.tx.empty()) << c.party->failure;
        EXPECT_EQ(c.party->swap.GetTxInfos(c.own == &Swap::alpha_blockchain_state ? "alpha" : "beta", "refund").size(), 1u)
            << "the refund refused before is the one broadcast now";
        stack->Miner().Mine(1);
        Pass(*c.party);
        EXPECT_TRUE(own.refund.tx_conf >= 1) << c.party->failure;
        const auto refund = Node().RestGet("/tx/" + own.refund.tx);
        ASSERT_FALSE(refund.is_null());
        EXPECT_EQ(refund["outputs"][0]["address"], c.party->account->GetAddress());
        EXPECT_EQ(OutputsPaying(LocationOf(own).htlc_address), 0u);
    }
}

// A funding whose broadcast answer the server drops is found on the chain at the next pass
// instead of being paid a second time.
TEST_F(BitcoinLikeWorkerPeerTest, ABroadcastWhoseAnswerIsLostLeavesExactlyOneFunding)
{
    Pay(*taker->account, { kCoin, kCoin });
    ASSERT_NO_FATAL_FAILURE(Agree("0.01", "0.02"));
    stack->Electrum().DropNextBroadcastAnswer();
    {
        kalvren::test::LogCapture logs;
        Pass(*taker);
        // The step's failure is logged with its swap and step, and the pass goes on.
        EXPECT_EQ(taker->failure, "");
        EXPECT_TRUE(logs.Lines("swaps.log").join("\n").contains("Fund on alpha: Got error: timeout"))
            << logs.Lines("swaps.log").join("\n").toStdString();
    }
    const BlockchainState& alpha = taker->swap.alpha_blockchain_state;
    EXPECT_EQ(alpha.fund.tx, "");
    const auto signedFunding = taker->swap.GetLastTxInfo("alpha", "fund");
    ASSERT_TRUE(signedFunding);
    const std::string txid = signedFunding->at("hash").get<std::string>();
    const auto mempool = Node().GetRawMempool();
    ASSERT_NE(std::find(mempool.begin(), mempool.end(), txid), mempool.end()) << "the server did broadcast it";

    Pass(*taker);
    EXPECT_EQ(taker->failure, "");
    EXPECT_EQ(alpha.fund.tx, txid);
    EXPECT_EQ(LocationOf(alpha).txid, txid);
    EXPECT_EQ(taker->swap.GetTxInfos("alpha", "fund").size(), 1u);
    EXPECT_EQ(OutputsPaying(LocationOf(alpha).htlc_address), 1u);
    stack->Miner().Mine(1);
    Pass(*taker);
    EXPECT_EQ(taker->swap.state, Swap::State::FundSucceed) << taker->failure;
    EXPECT_EQ(OutputsPaying(LocationOf(alpha).htlc_address), 1u);
}

// Which party checks its peer's funding: the maker the taker's of alpha, the taker the maker's
// of beta. Each reaches the chain through the test server, which may lie about that funding.
class FundingCheckPeerTest : public BitcoinLikeWorkerPeerTest, public ::testing::WithParamInterface<Swap::Role> {};

// A party checks its peer's funding on the chain: an output of it must pay the HTLC address of
// the agreed terms exactly the agreed amount, as the funding's own bytes say. Where the peer says
// its HTLC is counts for nothing: that output is the HTLC recorded. A server that shows the
// funding paying otherwise than its bytes, or bytes that are not the funding (a made-up one, or a
// node of a block's Merkle tree proven as a transaction), has nothing verified and is logged once.
TEST_P(FundingCheckPeerTest, OnlyAFundingOfTheAgreedHtlcVerifiesWhereverThePeerSaysItIs)
{
    using kalvren::swapprocessor::SwapSide;
    using kalvren::test::ElectrumServerLie;
    const bool makerChecks = GetParam() == Swap::Role::Maker;
    Party& payer = makerChecks ? *taker : *maker;
    Party& checker = makerChecks ? *maker : *taker;
    const SwapSide side = makerChecks ? SwapSide::Alpha : SwapSide::Beta;
    const auto stateOf = [&](Swap& swap) -> BlockchainState& {
        return makerChecks ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
    };
    const auto contractOf = [&](Swap& swap) -> std::string& { return makerChecks ? swap.alpha_contract : swap.beta_contract; };
    const std::uint64_t agreedValue = makerChecks ? 1000000 : 2000000;
    const std::uint64_t shortValue = agreedValue - 100000;
    Pay(*payer.account, { kCoin, kCoin, kCoin, kCoin });
    ASSERT_NO_FATAL_FAILURE(Agree("0.01", "0.02"));
    const auto& data = makerChecks ? payer.swap.alpha_htlc_construction_data : payer.swap.beta_htlc_construction_data;
    const std::string expected = AwaitFuture(payer.account->GetHtlcLocationAddress(data));
    auto otherTerms = data;
    otherTerms.secret_hash = QString(64, QLatin1Char('a'));
    const std::string elsewhere = AwaitFuture(payer.account->GetHtlcLocationAddress(otherTerms));

    const auto fund = [&](const std::string& amount, const std::string& address) {
        const auto built = AwaitFuture(payer.account->BuildTransactionForFund(amount, address));
        AwaitFuture(payer.account->SendTransaction(built.transaction));
        return built.transaction;
    };
    const auto indexPaying = [](const kalvren::bitcoin::Transaction& transaction, std::uint64_t value) {
        const auto& outputs = transaction.GetOutputs();
        return static_cast<std::int64_t>(
            std::find_if(outputs.begin(), outputs.end(), [&](const Output& o) { return o.GetValue() == value; }) - outputs.begin());
    };
    const auto right = fund(makerChecks ? "0.01" : "0.02", expected);
    const auto less = fund(makerChecks ? "0.009" : "0.019", expected);
    const auto away = fund(makerChecks ? "0.01" : "0.02", elsewhere);
    stack->Miner().Mine(1);
    // The tip block holds the coinbase and these fundings: its first inner node is theirs.
    const std::string innerNode = kalvren::test::ElectrumServer::InnerNodeOfTip(Node());
    const std::int64_t rightVout = indexPaying(right, agreedValue);
    const std::string txidOf[] = { kalvren::bitcoin::EncodeHash(right.Hash()), kalvren::bitcoin::EncodeHash(less.Hash()),
        kalvren::bitcoin::EncodeHash(away.Hash()) };
    // The agreed script with its last byte changed: a redeem would spend a script the terms
    // never made.
    const std::string agreedContract = contractOf(checker.swap);
    std::string alteredContract = agreedContract;
    alteredContract.back() = alteredContract.back() == '0' ? '1' : '0';
    // What a lying server shows: the agreed amount paid to the agreed HTLC.
    const Output madeUp(agreedValue,
        kalvren::bitcoin::Script::PayWitnessScriptHash(kalvren::crypto::Sha256(kalvren::crypto::DecodeHex(agreedContract))));
    // What comes of a check.
    enum class Outcome { Verified, Refused, NothingDecided };
    const struct {
        const char* name;
        std::string txid;
        std::string address;
        std::int64_t vout;
        Outcome outcome;
        std::string contract;
        std::optional<ElectrumServerLie> lie;
    } cases[] = {
        { "the agreed funding", txidOf[0], expected, rightVout, Outcome::Verified, agreedContract, std::nullopt },
        { "an amount short by 0.001", txidOf[1], expected, indexPaying(less, shortValue), Outcome::Refused, agreedContract,
            std::nullopt },
        { "an amount short by 0.001, shown as the agreed one beside its true bytes", txidOf[1], expected,
            indexPaying(less, shortValue), Outcome::Refused, agreedContract, ElectrumServerLie::MadeUpOutput },
        { "an amount short by 0.001, in bytes made up to pay the agreed one", txidOf[1], expected,
            indexPaying(less, shortValue), Outcome::NothingDecided, agreedContract, ElectrumServerLie::MadeUpBytes },
        { "a node of the block's Merkle tree shown as a funding of the agreed HTLC", innerNode, expected, 0,
            Outcome::NothingDecided, agreedContract, ElectrumServerLie::InnerNode },
        { "another HTLC's address", txidOf[2], elsewhere, indexPaying(away, agreedValue), Outcome::Refused, agreedContract,
            std::nullopt },
        { "the agreed HTLC named by the address the funding does not pay", txidOf[2], expected,
            indexPaying(away, agreedValue), Outcome::Refused, agreedContract, std::nullopt },
        { "the agreed funding claimed at its change output", txidOf[0], expected, 1 - rightVout, Outcome::Verified,
            agreedContract, std::nullopt },
        { "the agreed funding claimed at another HTLC's address", txidOf[0], elsewhere, rightVout, Outcome::Verified,
            agreedContract, std::nullopt },
        { "a contract other than the terms' template", txidOf[0], expected, rightVout, Outcome::Refused, alteredContract,
            std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh account for each case: each tells its server's first lie.
        const std::unique_ptr<BitcoinAccount> account = stack->MakeAccount(!makerChecks);
        BitcoinLikeWorker worker({ account.get() }, kalvren::config::BlockchainSettings());
        kalvren::test::LogCapture logs;
        if (c.lie)
            stack->Electrum().SwitchOn(*c.lie, madeUp);
        const auto serverHonestAgain = qScopeGuard([] { stack->Electrum().SwitchFaultsOff(); });
        Swap swap = checker.swap;
        contractOf(swap) = c.contract;
        BlockchainState& state = stateOf(swap);
        // Hashes in capitals, as another client may report them.
        state.fund.tx = kalvren::utils::StdStringToUpper(c.txid);
        state.htlc_location = Location { state.fund.tx, c.address, c.vout };
        std::vector<std::pair<protocol::SwapDataActionType, bool>> reports;
        const kalvren::swapprocessor::SwapDataReport report
            = [&](protocol::SwapDataActionType action, bool success, bool) { reports.emplace_back(action, success); };
        // A second pass while nothing is decided, as the driver makes it.
        std::string failure;
        for (int pass = 0; pass < 2 && !state.fund.verified && !swap.error_state; ++pass) {
            AwaitFuture(std::async(std::launch::async, [&] {
                try {
                    worker.Run(ChainStep::FundVerify, kalvren::swapprocessor::ChainStepCall { swap, side, true, report });
                } catch (const kalvren::core::Error& error) {
                    failure = error.message;
                } catch (const std::exception& error) {
                    failure = error.what();
                }
            }));
        }
        const bool verified = c.outcome == Outcome::Verified;
        EXPECT_EQ(state.fund.verified, verified);
        EXPECT_EQ(swap.error_state, c.outcome == Outcome::Refused);
        if (c.outcome == Outcome::NothingDecided) {
            EXPECT_NE(failure, "") << "a check of bytes that are not the funding ends in an error";
            EXPECT_TRUE(reports.empty());
        } else {
            ASSERT_EQ(failure, "");
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports[0], std::make_pair(protocol::fund_verify_action, verified));
        }
        if (verified) {
            const Location htlc { txidOf[0], expected, rightVout };
            EXPECT_EQ(LocationOf(state), htlc) << "the output that pays the agreed HTLC";
        } else if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(swap.logs.back().GetLog(),
                (makerChecks ? "Taker did the wrong funding of BTC" : "Maker did the wrong funding of BTC"));
        }
        EXPECT_EQ(logs.Lines(QStringLiteral("accounts.log")).filter(QStringLiteral("The Electrum server ")).size(),
            c.lie ? 1 : 0)
            << "a lie is logged once";
    }
}

INSTANTIATE_TEST_SUITE_P(Checkers, FundingCheckPeerTest, ::testing::Values(Swap::Role::Maker, Swap::Role::Taker),
    [](const auto& info) { return info.param == Swap::Role::Maker ? std::string("Maker") : std::string("Taker"); });

// A funding signed and stored whose broadcast never reached the chain is broadcast as it
// stands at the next pass; only one whose coins were spent since is replaced by a new one.
TEST_F(BitcoinLikeWorkerPeerTest, ARecordedFundingIsSentAgainRatherThanBuiltAnew)
{
    Pay(*taker->account, { kCoin, kCoin });
    ASSERT_NO_FATAL_FAILURE(Agree("0.01", "0.02"));
    const Swap agreed = taker->swap;

    // Signed and stored, then the broadcast never happened.
    const auto unsent = SignFunding();
    NoteFunding(unsent);
    Pass(*taker);
    ASSERT_EQ(taker->failure, "");
    EXPECT_EQ(Node().GetRawMempool(), std::vector<std::string> { kalvren::bitcoin::EncodeHash(unsent.Hash()) });
    EXPECT_EQ(taker->swap.alpha_blockchain_state.fund.tx, kalvren::bitcoin::EncodeHash(unsent.Hash()));
    EXPECT_EQ(taker->swap.GetTxInfos("alpha", "fund").size(), 1u);
    stack->Miner().Mine(1);

    // Signed and stored, then its coins went to another payment, which was mined.
    taker->swap = agreed;
    const auto orphan = SignFunding();
    ASSERT_NO_FATAL_FAILURE(SpendCoinsOf(orphan));
    NoteFunding(orphan);
    Pass(*taker);
    ASSERT_EQ(taker->failure, "");
    const std::string funding = taker->swap.alpha_blockchain_state.fund.tx;
    EXPECT_NE(funding, kalvren::bitcoin::EncodeHash(orphan.Hash()));
    EXPECT_EQ(Node().GetRawMempool(), std::vector<std::string> { funding });
    const auto infos = taker->swap.GetTxInfos("alpha", "fund");
    ASSERT_EQ(infos.size(), 2u) << "every signed funding stays noted";
    EXPECT_EQ(infos[1].at("hash"), funding);
}

// A failed swap whose funding was signed and stored while the broadcast's answer was lost, and
// which the chain does not know: the error path sends it again and keeps the swap open, takes it
// as the HTLC's funding once mined and refunds it after its expiry. Taking "unknown" for "no
// funding" finished the swap and left the HTLC funded.
TEST_F(BitcoinLikeWorkerPeerTest, AFailedSwapSendsItsLostFundingAgainAndRefundsIt)
{
    Pay(*taker->account, { kCoin });
    ASSERT_NO_FATAL_FAILURE(Agree("0.01", "0.02"));
    const auto lost = SignFunding();
    const std::string txid = kalvren::bitcoin::EncodeHash(lost.Hash());
    FailAfterSigning(lost);
    const BlockchainState& alpha = taker->swap.alpha_blockchain_state;

    Pass(*taker);
    EXPECT_EQ(taker->failure, "");
    EXPECT_EQ(Node().GetRawMempool(), std::vector<std::string> { txid }) << "sent again as signed";
    EXPECT_FALSE(taker->swap.IsFinishedState());
    Pass(*taker);
    EXPECT_FALSE(taker->swap.IsFinishedState()) << "waits for the block";
    stack->Miner().Mine(1);
    Pass(*taker);
    EXPECT_EQ(taker->failure, "");
    EXPECT_EQ(alpha.fund.tx, txid);
    EXPECT_EQ(LocationOf(alpha).txid, txid);
    EXPECT_EQ(taker->swap.state, Swap::State::ReadyForRefund);
    const std::string htlc = LocationOf(alpha).htlc_address;
    EXPECT_EQ(OutputsPaying(htlc), 1u);

    PastTheAlphaExpiry();
    for (int pass = 0; pass < 6 && !taker->swap.IsFinishedState(); ++pass) {
        Pass(*taker);
        if (!Node().GetRawMempool().empty())
            stack->Miner().Mine(1);
    }
    EXPECT_TRUE(taker->swap.IsFinishedState()) << taker->swap.GetStateString() << " " << taker->failure;
    EXPECT_FALSE(alpha.refund.tx.empty());
    EXPECT_GE(alpha.refund.tx_conf, 1);
    EXPECT_EQ(OutputsPaying(htlc), 0u) << "the HTLC output is refunded";
    EXPECT_EQ(taker->swap.GetTxInfos("alpha", "fund").size(), 1u);
}

// A failed swap whose signed funding can never be mined, its coins spent by another payment,
// ends without a funding; none is built in its place.
TEST_F(BitcoinLikeWorkerPeerTest, AFailedSwapGivesUpAFundingWhoseCoinsWentElsewhere)
{
    Pay(*taker->account, { kCoin, kCoin });
    ASSERT_NO_FATAL_FAILURE(Agree("0.01", "0.02"));
    const auto orphan = SignFunding();
    ASSERT_NO_FATAL_FAILURE(SpendCoinsOf(orphan));
    FailAfterSigning(orphan);

    Pass(*taker);
    EXPECT_EQ(taker->failure, "");
    EXPECT_TRUE(taker->swap.IsFinishedState());
    EXPECT_TRUE(Node().GetRawMempool().empty());
    EXPECT_EQ(taker->swap.alpha_blockchain_state.fund.tx, "");
    EXPECT_EQ(taker->swap.GetTxInfos("alpha", "fund").size(), 1u);
}

// A failed swap whose funding was mined, then left the chain with its block while its coins
// went to another payment: the refund's refusal (its HTLC output is gone) is taken as the
// funding lost, the funding is found never to be mined again and the swap ends without a
// refund. Taken as any other refusal, a refund was built and refused at every pass, and the
// swap never ended.
TEST_F(BitcoinLikeWorkerPeerTest, AFailedSwapWhoseMinedFundingWasSpentElsewhereEndsWithoutARefund)
{
    Pay(*taker->account, { kCoin });
    ASSERT_NO_FATAL_FAILURE(Agree("0.01", "0.02"));
    const auto funding = SignFunding();
    const std::string txid = kalvren::bitcoin::EncodeHash(funding.Hash());
    NoteFunding(funding);
    Pass(*taker);
    ASSERT_EQ(Node().GetRawMempool(), std::vector<std::string> { txid });
    stack->Miner().Mine(1);
    const std::string block = Node().Rpc("getbestblockhash").get<std::string>();
    Pass(*taker);
    const BlockchainState& alpha = taker->swap.alpha_blockchain_state;
    ASSERT_EQ(taker->failure, "");
    ASSERT_EQ(alpha.fund.tx, txid);
    ASSERT_GE(alpha.fund.tx_conf, 1);

    Node().Rpc("invalidateblock", { block });
    ASSERT_TRUE(Node().GetRawMempool().empty()) << "the node took the funding back in";
    ASSERT_NO_FATAL_FAILURE(SpendCoinsOf(funding));
    taker->swap.error_state = true;
    PastTheAlphaExpiry();
    for (int pass = 0; pass < 6 && !taker->swap.IsFinishedState(); ++pass)
        Pass(*taker);

    EXPECT_TRUE(taker->swap.IsFinishedState()) << taker->swap.GetStateString() << " " << taker->failure;
    EXPECT_EQ(alpha.fund.tx, "");
    EXPECT_EQ(alpha.refund.tx, "");
    EXPECT_TRUE(Node().GetRawMempool().empty());
    EXPECT_EQ(taker->swap.GetTxInfos("alpha", "refund").size(), 1u) << "one refund was tried, not one at every pass";
}

// A redeem whose fee rate is above the ceiling waits, is tried again with a new block or a
// minute later, and goes once the fee is within the ceiling.
TEST_F(BitcoinLikeWorkerPeerTest, ARedeemAboveTheFeeCeilingWaitsAndIsNeverGivenUp)
{
    ASSERT_NO_FATAL_FAILURE(FundBothWithoutRedeem());

    kalvren::FeeCeilings low = taker->account->GetFeeCeilings();
    // The server asks 10 satoshi per virtual byte.
    low.bitcoinSatPerVbyte = 5;
    taker->account->SetFeeCeilings(low);
    kalvren::test::LogCapture logs;
    const auto postponed = [&] { return logs.Lines(QStringLiteral("swaps.log")).filter(QStringLiteral("BTC redeem postponed")).size(); };
    Relay(*maker, protocol::allow_redeem_action, true);
    const BlockchainState& beta = taker->swap.beta_blockchain_state;
    Pass(*taker);
    EXPECT_EQ(taker->failure, "");
    EXPECT_EQ(taker->swap.state, Swap::State::Redeeming);
    EXPECT_FALSE(taker->swap.error_state);
    EXPECT_EQ(beta.redeem.tx, "");
    EXPECT_EQ(postponed(), 1);
    Pass(*taker);
    EXPECT_EQ(postponed(), 1) << "not tried at every pass";
    stack->Miner().Mine(1);
    Pass(*taker);
    EXPECT_EQ(postponed(), 2) << "tried again with a new block";

    taker->account->SetFeeCeilings(kalvren::FeeCeilings::Defaults(true));
    clock.AdvanceSecs(BitcoinLikeWorker::kRetrySecs);
    Pass(*taker);
    EXPECT_EQ(taker->failure, "");
    ASSERT_FALSE(beta.redeem.tx.empty());
    EXPECT_EQ(Node().GetRawMempool(), std::vector<std::string> { beta.redeem.tx });
}

// Fees spike right after the taker's redeem of beta went out at the estimate (10 satoshi per
// virtual byte): the miner takes nothing below the spike's rate until long past the beta expiry.
// The taker raises its redeem at every block that passes with it unmined, each version replacing
// the one before, within half of what it claims, and it is mined before the maker could refund;
// the maker, which took the secret from the mempool, raises its redeem of alpha the same way.
// Beside it, ordinary blocks: one redeem each, at the estimate.
TEST_F(BitcoinLikeWorkerPeerTest, ClaimsStuckInAFeeSpikeAreRaisedEachBlockUntilMinedWithinTheirBudget)
{
    const struct {
        const char* name;
        // The least rate the miner takes, satoshi per 1000 virtual bytes; 0 for ordinary blocks.
        std::uint64_t spike;
    } rows[] = { { "ordinary blocks", 0 }, { "a spike to 300 sat/vB", 300000 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.spike != 0) {
            ASSERT_NO_FATAL_FAILURE(NewParties());
        }
        ASSERT_NO_FATAL_FAILURE(FundBothWithoutRedeem());
        Node().SetMinerFeeRate(row.spike);
        const auto ordinary = qScopeGuard([] { Node().SetMinerFeeRate(0); });
        Relay(*maker, protocol::allow_redeem_action, true);
        const auto finished = [&] {
            return taker->swap.state == Swap::State::RedeemSucceed && maker->swap.state == Swap::State::RedeemSucceed;
        };
        for (int block = 0; block < 20 && !finished(); ++block) {
            Pass(*taker);
            Pass(*maker);
            ASSERT_EQ(taker->failure, "");
            ASSERT_EQ(maker->failure, "");
            stack->Miner().Mine(1);
            clock.AdvanceSecs(600);
        }
        ASSERT_TRUE(finished()) << "taker " << taker->swap.GetStateString() << ", maker " << maker->swap.GetStateString();
        EXPECT_LT(kalvren::common::Clock::NowSecs(), taker->swap.communication.beta_expiry) << "the taker's redeem is mined before beta expires";

        for (const auto& [party, side, claimed] : { std::tuple { taker.get(), "beta", 2000000ull },
                 std::tuple { maker.get(), "alpha", 1000000ull } }) {
            const std::vector<nlohmann::json> versions = party->swap.GetTxInfos(side, "redeem");
            const BlockchainState& state = side == std::string("beta") ? party->swap.beta_blockchain_state
                                                                      : party->swap.alpha_blockchain_state;
            ASSERT_FALSE(versions.empty());
            const nlohmann::json& mined = versions.back();
            EXPECT_EQ(mined["hash"], state.redeem.tx) << "the record names the version that was mined";
            EXPECT_GE(Node().RestGet("/tx/" + state.redeem.tx)["height"].get<int>(), 0);
            const std::uint64_t fee = mined["fee"].get<std::uint64_t>();
            const std::uint64_t vsize = mined["vsize"].get<std::uint64_t>();
            const std::uint64_t least = row.spike * vsize / 1000;
            EXPECT_GE(fee, least);
            EXPECT_LE(fee, claimed / 2) << "never more than half of what it claims";
            if (row.spike == 0)
                EXPECT_EQ(versions.size(), 1u) << "ordinary blocks need no raise";
            else
                EXPECT_GT(versions.size(), 1u);
            // The swap's log tells the raise once, with the fees before and after it in bitcoin.
            std::vector<kalvren::swapprocessor::RaisedFee> told;
            for (const auto& entry : party->swap.logs) {
                if (const auto raised = kalvren::swapprocessor::RaisedFeeOf(entry))
                    told.push_back(*raised);
            }
            const kalvren::core::api::CurrencyUnit& bitcoin = party->account->GetCurrencyUnit();
            const auto inBitcoin = [&bitcoin](const nlohmann::json& version) {
                return kalvren::core::FormatAmount(uint256_t(version["fee"].get<std::uint64_t>()), bitcoin, -1) + " BTC";
            };
            if (row.spike == 0) {
                EXPECT_TRUE(told.empty());
            } else {
                ASSERT_EQ(told.size(), 1u) << "told once";
                EXPECT_EQ(told[0].before, inBitcoin(versions[0]));
                EXPECT_EQ(told[0].after, inBitcoin(versions[1]));
            }
            std::cout << row.name << ": " << side << " redeem paid " << fee << " sat for " << vsize
                      << " vB, the least the miner took " << least << " sat, " << versions.size() - 1
                      << " replacements\n";
        }
        stack->Pool().wait_until_idle();
    }
}

// Anyone may pay an HTLC's address: a taker floods the maker's HTLC (beta) before it redeems it,
// or the taker's own (alpha) that the maker redeems, with many small payments of their own
// transactions, past what the server lists. Beside each, the control: a server that lists them all.
struct FloodRow {
    const char* name;
    std::optional<kalvren::test::HistoryLimitRule> rule;
    // The side whose HTLC address is flooded.
    const char* side;
};

void PrintTo(const FloodRow& row, std::ostream* out) { *out << row.name; }

class FloodedHtlcPeerTest : public BitcoinLikeWorkerPeerTest, public ::testing::WithParamInterface<FloodRow> {
protected:
    // Past the limit the rows set.
    static constexpr int kFlood = 12;
    static constexpr int kLimit = 10;

    void TearDown() override
    {
        stack->Electrum().SwitchFaultsOff();
        BitcoinLikeWorkerPeerTest::TearDown();
    }

    void Flood(const std::string& side)
    {
        const Party& owner = side == "beta" ? *maker : *taker;
        const auto& data = side == "beta" ? owner.swap.beta_htlc_construction_data : owner.swap.alpha_htlc_construction_data;
        const auto paid = kalvren::swapprocessor::bitcoinlike::HtlcPaid(owner.account->GetHtlcContractCode(data));
        for (int payment = 0; payment < kFlood; ++payment)
            stack->Miner().Pay({ Output(700, paid) });
        stack->Miner().Mine(1);
    }
};

// The taker redeems beta after the flood: the maker takes the secret from the redeem waiting in
// the mempool (a server that refuses the flooded history still lists the mempool), redeems alpha
// from the funding it proved, and both redeems confirm; a refused history is told once.
TEST_P(FloodedHtlcPeerTest, TheMakerFindsTheSecretAndBothRedeemsConfirm)
{
    const FloodRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(FundBothWithoutRedeem());
    Flood(row.side);
    if (row.rule)
        stack->Electrum().LimitHistory(*row.rule, kLimit);
    kalvren::test::LogCapture logs;
    // Scans before the redeem: a refused history is told once, however often it is met.
    for (int scan = 0; scan < 2; ++scan) {
        clock.AdvanceSecs(BitcoinLikeWorker::kScanIntervalSecs);
        Pass(*maker);
        ASSERT_EQ(maker->failure, "");
    }
    Relay(*maker, protocol::allow_redeem_action, true);
    Pass(*taker);
    ASSERT_EQ(taker->failure, "");
    const std::string redeem = taker->swap.beta_blockchain_state.redeem.tx;
    ASSERT_FALSE(redeem.empty());

    clock.AdvanceSecs(BitcoinLikeWorker::kScanIntervalSecs);
    for (int pass = 0; pass < 3 && maker->swap.alpha_blockchain_state.redeem.tx.empty(); ++pass)
        Pass(*maker);
    EXPECT_EQ(maker->failure, "");
    EXPECT_EQ(maker->swap.communication.secret_plain, taker->swap.communication.secret_plain);
    EXPECT_EQ(maker->swap.beta_blockchain_state.redeem.tx, redeem);
    ASSERT_FALSE(maker->swap.alpha_blockchain_state.redeem.tx.empty());

    const auto finished = [&] {
        return maker->swap.IsAlphaRedeemed() && taker->swap.IsBetaRedeemed()
            && maker->swap.alpha_blockchain_state.redeem.tx_conf > 0 && taker->swap.beta_blockchain_state.redeem.tx_conf > 0;
    };
    for (int block = 0; block < 12 && !finished(); ++block) {
        stack->Miner().Mine(1);
        clock.AdvanceSecs(600);
        Pass(*taker);
        Pass(*maker);
        ASSERT_EQ(taker->failure, "");
        ASSERT_EQ(maker->failure, "");
    }
    EXPECT_TRUE(finished()) << "taker " << taker->swap.GetStateString() << ", maker " << maker->swap.GetStateString();
    const bool refused = row.rule && std::string(row.side) == "beta";
    EXPECT_EQ(logs.Lines(QStringLiteral("swaps.log")).filter(QStringLiteral("refuses to list the history")).size(), refused ? 1 : 0);
}

// No redeem comes: past its lock time each owner refunds its flooded HTLC, priced from the funding
// it proved, and gets its coins back.
TEST_P(FloodedHtlcPeerTest, ItsOwnerRefundsItPastItsLockTime)
{
    const FloodRow& row = GetParam();
    const bool beta = std::string(row.side) == "beta";
    ASSERT_NO_FATAL_FAILURE(FundBothWithoutRedeem());
    Flood(row.side);
    if (row.rule)
        stack->Electrum().LimitHistory(*row.rule, kLimit);
    Party& owner = beta ? *maker : *taker;
    const BlockchainState& own = beta ? owner.swap.beta_blockchain_state : owner.swap.alpha_blockchain_state;
    const std::int64_t expiry = beta ? owner.swap.communication.beta_expiry : owner.swap.communication.alpha_expiry;
    clock.SetSecs(expiry + Swap::kRefundDelaySecs + 1);
    Node().Rpc("setmocktime", { expiry + 600 });
    stack->Miner().Mine(11);
    for (int pass = 0; pass < 3 && own.refund.tx.empty(); ++pass)
        Pass(owner);
    ASSERT_FALSE(own.refund.tx.empty()) << owner.failure;
    stack->Miner().Mine(1);
    Pass(owner);
    EXPECT_GE(own.refund.tx_conf, 1) << owner.failure;
    const auto refund = Node().RestGet("/tx/" + own.refund.tx);
    ASSERT_FALSE(refund.is_null());
    EXPECT_EQ(refund["inputs"][0]["prevout"]["hash"], LocationOf(own).txid);
    EXPECT_EQ(refund["outputs"][0]["address"], owner.account->GetAddress());
}

// A taker floods beta and redeems it only once beta's lock time has passed, racing the maker's
// refund (its own driver would not; a hostile one does): the maker ends with beta back or, from the
// secret the redeem shows, with alpha, and never with neither while its server shows the mempool.
class FloodedBetaPeerTest : public FloodedHtlcPeerTest {};

TEST_P(FloodedBetaPeerTest, ARedeemAfterBetaExpiresLeavesTheMakerWithBetaOrAlpha)
{
    const FloodRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(FundBothWithoutRedeem());
    Flood(row.side);
    if (row.rule)
        stack->Electrum().LimitHistory(*row.rule, kLimit);
    const std::int64_t expiry = maker->swap.communication.beta_expiry;
    clock.SetSecs(expiry + Swap::kRefundDelaySecs + 1);
    Node().Rpc("setmocktime", { expiry + 600 });
    stack->Miner().Mine(11);

    const BlockchainState& beta = maker->swap.beta_blockchain_state;
    const Location htlc = LocationOf(beta);
    const auto redeem = AwaitFuture(taker->account->BuildTransactionForRedeem(htlc.txid, static_cast<int>(*htlc.vout),
        maker->account->GetHtlcContractCode(maker->swap.beta_htlc_construction_data), "0.02", 0,
        taker->swap.communication.secret_plain));
    AwaitFuture(taker->account->SendTransaction(redeem.transaction));
    for (int block = 0; block < 8; ++block) {
        Pass(*maker);
        stack->Miner().Mine(1);
        clock.AdvanceSecs(600);
    }
    Pass(*maker);
    if (row.rule == kalvren::test::HistoryLimitRule::Electrs) {
        // Its one server shows nothing of the flooded script: the user is told once to name another,
        // from which the maker goes on (WithheldRedeemPeerTest).
        const auto told = std::count_if(maker->swap.logs.begin(), maker->swap.logs.end(),
            [](const auto& entry) { return entry.GetLog().contains(QStringLiteral("does not show that spend")); });
        EXPECT_EQ(told, 1);
        return;
    }
    const bool betaBack = beta.refund.tx_conf > 0;
    const bool alphaTaken = maker->swap.alpha_blockchain_state.redeem.tx_conf > 0;
    EXPECT_TRUE(betaBack || alphaTaken) << maker->swap.GetStateString() << " " << maker->failure;
    if (!betaBack) {
        EXPECT_EQ(maker->swap.communication.secret_plain, taker->swap.communication.secret_plain);
    }
    std::cout << row.name << ": the maker ended with " << (betaBack ? "beta back" : "alpha") << "\n";
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodedBetaPeerTest,
    ::testing::Values(FloodRow { "BetaListedInFull", std::nullopt, "beta" },
        FloodRow { "BetaPastElectrumXLimit", kalvren::test::HistoryLimitRule::ElectrumX, "beta" },
        FloodRow { "BetaPastElectrsLimit", kalvren::test::HistoryLimitRule::Electrs, "beta" }),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Floods, FloodedHtlcPeerTest,
    ::testing::Values(FloodRow { "BetaListedInFull", std::nullopt, "beta" },
        FloodRow { "BetaPastElectrumXLimit", kalvren::test::HistoryLimitRule::ElectrumX, "beta" },
        FloodRow { "AlphaListedInFull", std::nullopt, "alpha" },
        FloodRow { "AlphaPastElectrumXLimit", kalvren::test::HistoryLimitRule::ElectrumX, "alpha" },
        FloodRow { "AlphaPastElectrsLimit", kalvren::test::HistoryLimitRule::Electrs, "alpha" }),
    [](const auto& info) { return std::string(info.param.name); });

// The maker's server does not show the taker's mined redeem of beta: it hides it from every
// answer, or beta's address was flooded past what an electrs-like server lists (its history,
// mempool included, and its unspent outputs; it has no mempool of its own to ask). With a second
// server configured, the maker takes the secret from that one and redeems alpha; servers that
// disagree are told once. With none, the maker's refund of beta is refused as spent: the user is
// told once what to do, and once another server is named the maker redeems alpha.
struct HiddenRow {
    const char* name;
    bool flooded;
    bool secondServer;
};

void PrintTo(const HiddenRow& row, std::ostream* out) { *out << row.name; }

class WithheldRedeemPeerTest : public BitcoinLikeWorkerPeerTest, public ::testing::WithParamInterface<HiddenRow> {
protected:
    void TearDown() override
    {
        maker->account->SetWitnesses({});
        stack->Electrum().SwitchFaultsOff();
        BitcoinLikeWorkerPeerTest::TearDown();
    }

    // An honest second server over the node, and the maker's observer of it.
    void StartWitness()
    {
        honest = std::make_unique<kalvren::test::ElectrumServer>(Node(), QStringLiteral("0.0001"));
        configurator = std::make_unique<kalvren::test::FixedConfigurator>(
            kalvren::test::FixedConfigurator::WithBitcoinNode(honest->Address()));
        witness = std::make_unique<kalvren::electrum::ElectrumObserver>(configurator.get(), "bitcoin");
        witness->Start();
        ASSERT_TRUE(kalvren::test::SpinUntil(
            [&] { return witness->GetConnectionState() == kalvren::core::api::INetworkService::ConnectionState::Connected; },
            BitcoinRegtestStack::kConnectWait));
        maker->account->SetWitnesses({ witness.get() });
    }

    std::unique_ptr<kalvren::test::ElectrumServer> honest;
    std::unique_ptr<kalvren::test::FixedConfigurator> configurator;
    std::unique_ptr<kalvren::electrum::ElectrumObserver> witness;
};

TEST_P(WithheldRedeemPeerTest, TheMakerRedeemsAlphaOnceAServerShowsTheRedeem)
{
    const HiddenRow& row = GetParam();
    const bool secondServer = row.secondServer;
    ASSERT_NO_FATAL_FAILURE(FundBothWithoutRedeem());
    if (row.flooded) {
        const auto paid = kalvren::swapprocessor::bitcoinlike::HtlcPaid(
            maker->account->GetHtlcContractCode(maker->swap.beta_htlc_construction_data));
        for (int payment = 0; payment < 12; ++payment)
            stack->Miner().Pay({ Output(700, paid) });
        stack->Miner().Mine(1);
        stack->Electrum().LimitHistory(kalvren::test::HistoryLimitRule::Electrs, 10);
    }
    if (secondServer) {
        ASSERT_NO_FATAL_FAILURE(StartWitness());
    }
    kalvren::test::LogCapture logs;
    Relay(*maker, protocol::allow_redeem_action, true);
    Pass(*taker);
    const std::string redeem = taker->swap.beta_blockchain_state.redeem.tx;
    ASSERT_FALSE(redeem.empty()) << taker->failure;
    if (!row.flooded)
        stack->Electrum().Withhold(redeem);
    stack->Miner().Mine(1);

    const auto told = [&] {
        int lines = 0;
        for (const auto& entry : maker->swap.logs)
            lines += entry.GetLog().contains(QStringLiteral("does not show that spend")) ? 1 : 0;
        return lines;
    };
    if (!secondServer) {
        // Past beta's lock time the maker refunds; the network refuses the refund as spent.
        const std::int64_t expiry = maker->swap.communication.beta_expiry;
        clock.SetSecs(expiry + Swap::kRefundDelaySecs + 1);
        Node().Rpc("setmocktime", { expiry + 600 });
        stack->Miner().Mine(11);
        for (int pass = 0; pass < 3; ++pass)
            Pass(*maker);
        EXPECT_TRUE(maker->swap.communication.secret_plain.empty()) << "no server shows the redeem yet";
        EXPECT_EQ(told(), 1);
        ASSERT_NO_FATAL_FAILURE(StartWitness());
    }
    clock.AdvanceSecs(BitcoinLikeWorker::kScanIntervalSecs);
    for (int pass = 0; pass < 3 && maker->swap.alpha_blockchain_state.redeem.tx.empty(); ++pass)
        Pass(*maker);
    EXPECT_EQ(maker->swap.communication.secret_plain, taker->swap.communication.secret_plain);
    ASSERT_FALSE(maker->swap.alpha_blockchain_state.redeem.tx.empty()) << maker->failure;
    EXPECT_LT(kalvren::common::Clock::NowSecs(), maker->swap.communication.alpha_expiry);
    for (int block = 0; block < 6 && maker->swap.alpha_blockchain_state.redeem.tx_conf == 0; ++block) {
        stack->Miner().Mine(1);
        Pass(*maker);
    }
    EXPECT_TRUE(maker->swap.IsAlphaRedeemed()) << maker->swap.GetStateString() << " " << maker->failure;
    EXPECT_GT(maker->swap.alpha_blockchain_state.redeem.tx_conf, 0);
    EXPECT_EQ(told(), secondServer ? 0 : 1);
    // A server that refuses to list the history shows nothing to disagree with.
    EXPECT_EQ(logs.Lines(QStringLiteral("swaps.log")).filter(QStringLiteral("servers disagree")).size(), row.flooded ? 0 : 1);
    EXPECT_EQ(logs.Lines(QStringLiteral("swaps.log")).filter(QStringLiteral("refuses to list the history")).size(), row.flooded ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, WithheldRedeemPeerTest,
    ::testing::Values(HiddenRow { "WithheldASecondServerConfigured", false, true },
        HiddenRow { "WithheldAnotherServerNamedLater", false, false },
        HiddenRow { "FloodedPastElectrsLimitASecondServerConfigured", true, true },
        HiddenRow { "FloodedPastElectrsLimitAnotherServerNamedLater", true, false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace bitcoin_like_worker_peer_test
