#include "electrum/ElectrumObserver.h"
#include "electrum/RequestEstimateFeeMessage.h"
#include "electrum/RequestHistoryMessage.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "electrum/RequestUnspentMessage.h"
#include "electrum/ScriptHash.h"
#include "electrum/SendTransactionMessage.h"

#include "bitcoin/Codecs.h"
#include "bitcoin/Endorsement.h"
#include "bitcoin/Transaction.h"
#include "crypto/Hex.h"
#include "network/Error.h"
#include "support/BcoinRegtest.h"
#include "support/ElectrumServer.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/RegtestKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

// The regtest node as a market during a fee spike: its miner takes only what pays its rate and
// its mempool lets a better-paying conflict replace a transaction, as today's nodes do; the
// Electrum server over it follows both.
namespace bcoin_fee_market_peer_test {

using namespace kalvren::bitcoin;
using kalvren::core::Error;
using kalvren::electrum::ElectrumObserver;
using kalvren::electrum::ScriptHashOf;
using kalvren::test::BcoinRegtest;
using kalvren::test::CallOnWorker;
using kalvren::test::ElectrumServer;
using kalvren::test::FixedConfigurator;
using kalvren::test::RegtestKey;
using namespace std::chrono_literals;

// Opts into replacement as a claim being re-priced does.
constexpr std::uint32_t kReplaceable = 0xfffffffd;
// Sat per 1000 virtual bytes: a one-input one-output P2WPKH spend (110 vbytes) pays it with 2200.
constexpr std::uint64_t kSpikeRate = 20000;

struct Coin {
    OutPoint outPoint;
    std::uint64_t value;
};

class BcoinFeeMarketPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        node = std::make_unique<BcoinRegtest>();
        node->GenerateToAddress(BcoinRegtest::kSegwitActivationBlocks, owner.WitnessAddress());
        node->GenerateToAddress(BcoinRegtest::kCoinbaseMaturity, stranger.WitnessAddress());
        electrum = std::make_unique<ElectrumServer>(*node, QStringLiteral("0.0001"));
        configurator = std::make_unique<FixedConfigurator>(FixedConfigurator::WithBitcoinNode(electrum->Address()));
        observer = std::make_unique<ElectrumObserver>(configurator.get(), "bitcoin");
        observer->Start();
        ASSERT_TRUE(kalvren::test::SpinUntil(
            [] { return observer->GetConnectionState() == kalvren::core::api::INetworkService::ConnectionState::Connected; },
            20s));
    }

    static void TearDownTestSuite()
    {
        observer.reset();
        configurator.reset();
        electrum.reset();
        node.reset();
    }

    // Every test leaves the ordinary miner and an empty mempool behind it.
    void TearDown() override
    {
        node->SetMinerFeeRate(0);
        node->GenerateToAddress(1, stranger.WitnessAddress());
    }

    // A mature coinbase output of the owner that no test has spent yet.
    static Coin TakeCoin()
    {
        const int tip = node->GetBlockCount();
        for (const auto& coin : node->GetCoinsOfAddress(owner.WitnessAddress())) {
            const int height = coin["height"].get<int>();
            const OutPoint outPoint(*DecodeHash(coin["hash"].get<std::string>()), coin["index"].get<std::uint32_t>());
            if (height < 0 || tip - height < BcoinRegtest::kCoinbaseMaturity
                || std::find(taken.begin(), taken.end(), outPoint) != taken.end())
                continue;
            taken.push_back(outPoint);
            return { outPoint, coin["value"].get<std::uint64_t>() };
        }
        throw std::runtime_error("no spendable coin");
    }

    // Spends the owner's coin, less `fee`, to `payee`; replaceable.
    static Transaction Spend(const Coin& coin, std::uint64_t fee, const RegtestKey& payee = owner)
    {
        Transaction transaction(2, { Input(coin.outPoint, Script(), kReplaceable) },
            { Output(coin.value - fee, Script::PayWitnessKeyHash(payee.hash)) }, 0);
        const auto endorsement = CreateEndorsement(owner.secret, Script::PayKeyHash(owner.hash), transaction, 0,
            sighash::kAll, SignatureVersion::WitnessV0, coin.value);
        EXPECT_TRUE(endorsement);
        transaction.GetInputs()[0].SetWitness(Witness({ endorsement.value_or(std::vector<std::uint8_t> {}), owner.publicKey }));
        return transaction;
    }

    // The output of a spend, as a coin for its child.
    static Coin OutputOf(const Transaction& transaction)
    {
        return { OutPoint(transaction.Hash(), 0), transaction.GetOutputs()[0].GetValue() };
    }

    static std::string Txid(const Transaction& transaction) { return EncodeHash(transaction.Hash()); }
    static std::string Hex(const Transaction& transaction) { return kalvren::crypto::EncodeHex(transaction.Serialize()); }

    static bool Accepted(const Transaction& transaction) { return node->SendRawTransaction(Hex(transaction), Txid(transaction)); }

    static bool InMempool(const Transaction& transaction)
    {
        const auto mempool = node->GetRawMempool();
        return std::find(mempool.begin(), mempool.end(), Txid(transaction)) != mempool.end();
    }

    static bool Mined(const Transaction& transaction)
    {
        const auto known = node->RestGet("/tx/" + Txid(transaction));
        return !known.is_null() && known["height"].get<int>() >= 0;
    }

    // Whether the node knows the transaction at all, mined or in its mempool.
    static bool Known(const Transaction& transaction) { return !node->RestGet("/tx/" + Txid(transaction)).is_null(); }

    static void MineBlocks(int blocks) { node->GenerateToAddress(blocks, stranger.WitnessAddress()); }

    template <typename Request, typename... Args> static typename Request::ResultType Send(const Args&... args)
    {
        return CallOnWorker([&] { return observer->SendRequest<typename Request::ResultType, Request>(args...); });
    }

    static inline const RegtestKey owner { 0x71 };
    static inline const RegtestKey stranger { 0x72 };
    static inline std::unique_ptr<BcoinRegtest> node;
    static inline std::unique_ptr<ElectrumServer> electrum;
    static inline std::unique_ptr<FixedConfigurator> configurator;
    static inline std::unique_ptr<ElectrumObserver> observer;
    static inline std::vector<OutPoint> taken;
};

TEST_F(BcoinFeeMarketPeerTest, UnderAMinerFeeRateOnlyWhatPaysItIsMinedUntilTheRateIsBackToZero)
{
    struct Case {
        const char* name;
        std::uint64_t parentFee;
        std::optional<std::uint64_t> childFee;
        bool minedUnderTheRate;
    };
    const Case cases[] = {
        { "a spend below the rate", 500, std::nullopt, false },
        { "a spend above the rate", 5000, std::nullopt, true },
        { "a low parent lifted by a child paying for both", 500, 5000, true },
        { "a low parent whose child pays the rate only for itself", 500, 3000, true },
        { "a low parent whose child is too poor to lift it", 500, 1000, false },
    };
    node->SetMinerFeeRate(kSpikeRate);
    std::vector<std::pair<Transaction, std::optional<Transaction>>> sent;
    for (const auto& c : cases) {
        const Transaction parent = Spend(TakeCoin(), c.parentFee);
        ASSERT_TRUE(Accepted(parent)) << c.name;
        std::optional<Transaction> child;
        if (c.childFee) {
            child = Spend(OutputOf(parent), *c.childFee);
            ASSERT_TRUE(Accepted(*child)) << c.name;
        }
        sent.emplace_back(parent, child);
    }

    // A second block under the rate shows that what waits is not merely late.
    MineBlocks(2);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& [parent, child] = sent[i];
        EXPECT_EQ(Mined(parent), cases[i].minedUnderTheRate) << cases[i].name;
        EXPECT_EQ(InMempool(parent), !cases[i].minedUnderTheRate) << cases[i].name;
        if (child) {
            EXPECT_EQ(Mined(*child), cases[i].minedUnderTheRate) << cases[i].name;
        }
    }

    node->SetMinerFeeRate(0);
    MineBlocks(1);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& [parent, child] = sent[i];
        EXPECT_TRUE(Mined(parent)) << cases[i].name;
        if (child) {
            EXPECT_TRUE(Mined(*child)) << cases[i].name;
        }
    }
    EXPECT_TRUE(node->GetRawMempool().empty());
}

TEST_F(BcoinFeeMarketPeerTest, AConflictReplacesOnlyWhenItOutpaysTheReplacedByTheRelayFeeAtAHigherRate)
{
    // The minimum relay fee is 1000 sat per 1000 vbytes: 110 for these spends.
    struct Case {
        const char* name;
        std::uint64_t originalFee;
        std::optional<std::uint64_t> childFee;
        std::uint64_t replacementFee;
        bool replaces;
    };
    const Case cases[] = {
        { "the same fee", 1000, std::nullopt, 1000, false },
        { "a higher rate but less than the relay fee more", 1000, std::nullopt, 1050, false },
        { "the relay fee more", 1000, std::nullopt, 1200, true },
        { "more than the original but less than it and its child", 1000, 1000, 1500, false },
        { "the original's and its child's fees and the relay fee more", 1000, 1000, 2300, true },
    };
    // No block takes the replacements until the rate allows it: this one is above every rate here.
    node->SetMinerFeeRate(5 * kSpikeRate);
    struct Sent {
        Transaction original;
        std::optional<Transaction> child;
        Transaction replacement;
    };
    std::vector<Sent> sent;
    for (const auto& c : cases) {
        const Coin coin = TakeCoin();
        const Transaction original = Spend(coin, c.originalFee);
        ASSERT_TRUE(Accepted(original)) << c.name;
        std::optional<Transaction> child;
        if (c.childFee) {
            child = Spend(OutputOf(original), *c.childFee);
            ASSERT_TRUE(Accepted(*child)) << c.name;
        }
        // Paid elsewhere, so that a replacement at the original's fee is another transaction.
        const Transaction replacement = Spend(coin, c.replacementFee, stranger);
        EXPECT_EQ(Accepted(replacement), c.replaces) << c.name;
        EXPECT_EQ(InMempool(original), !c.replaces) << c.name;
        if (child) {
            EXPECT_EQ(InMempool(*child), !c.replaces) << c.name;
            EXPECT_EQ(Known(*child), !c.replaces) << c.name;
        }
        EXPECT_EQ(Known(original), !c.replaces) << c.name;
        sent.push_back({ original, child, replacement });
    }

    MineBlocks(1);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_FALSE(Mined(cases[i].replaces ? sent[i].replacement : sent[i].original)) << cases[i].name;
    }

    node->SetMinerFeeRate(0);
    MineBlocks(1);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& [original, child, replacement] = sent[i];
        EXPECT_EQ(Mined(replacement), cases[i].replaces) << cases[i].name;
        EXPECT_EQ(Mined(original), !cases[i].replaces) << cases[i].name;
        if (child) {
            EXPECT_EQ(Mined(*child), !cases[i].replaces) << cases[i].name;
        }
    }
}

TEST_F(BcoinFeeMarketPeerTest, TheElectrumServerForgetsAReplacedTransactionAndNamesAnUnderpaidReplacementsReason)
{
    const Coin coin = TakeCoin();
    const Transaction original = Spend(coin, 1000);
    const Transaction underpaid = Spend(coin, 1050, stranger);
    const Transaction replacement = Spend(coin, 5000);
    const std::string scriptHash = ScriptHashOf(Script::PayWitnessKeyHash(owner.hash).GetBytes());
    const auto lists = [&](const Transaction& transaction) {
        const auto history = Send<RequestHistoryMessage>(scriptHash);
        const auto unspent = Send<RequestUnspentMessage>(scriptHash);
        const std::string txid = Txid(transaction);
        return std::pair { std::any_of(history.begin(), history.end(), [&](const auto& e) { return e.tx_hash == txid; }),
            std::any_of(unspent.begin(), unspent.end(), [&](const auto& o) { return o.tx_hash == txid; }) };
    };

    ASSERT_EQ(Send<SendTransactionMessage>(Hex(original)), Txid(original));
    EXPECT_EQ(lists(original), std::pair(true, true));

    try {
        Send<SendTransactionMessage>(Hex(underpaid));
        ADD_FAILURE() << "an underpaid replacement was taken";
    } catch (const Error& error) {
        EXPECT_EQ(error.code, 1);
        EXPECT_NE(error.message.find("insufficient fee, rejecting replacement " + Txid(underpaid)), std::string::npos)
            << error.message;
        EXPECT_EQ(error.kind, Error::Kind::ReplacementUnderpriced) << error.message;
    }
    EXPECT_TRUE(InMempool(original));

    ASSERT_EQ(Send<SendTransactionMessage>(Hex(replacement)), Txid(replacement));
    EXPECT_EQ(lists(replacement), std::pair(true, true));
    EXPECT_EQ(lists(original), std::pair(false, false));
    try {
        Send<RequestTransactionVerboseMessage>(Txid(original));
        ADD_FAILURE() << "the replaced transaction is still found";
    } catch (const Error& error) {
        EXPECT_NE(error.message.find("not found"), std::string::npos) << error.message;
        EXPECT_EQ(error.kind, Error::Kind::UnknownTransaction) << error.message;
    }
}

TEST_F(BcoinFeeMarketPeerTest, FeeEstimatesFollowTheRateSetOnTheElectrumServer)
{
    EXPECT_EQ(Send<RequestEstimateFeeMessage>(std::int64_t { 2 }), "0.0001");
    electrum->SetFeeRate(QStringLiteral("0.0025"));
    EXPECT_EQ(Send<RequestEstimateFeeMessage>(std::int64_t { 2 }), "0.0025");
    EXPECT_THROW(electrum->SetFeeRate(QStringLiteral("0")), std::invalid_argument);
    EXPECT_EQ(Send<RequestEstimateFeeMessage>(std::int64_t { 2 }), "0.0025");
    electrum->SetFeeRate(QStringLiteral("0.0001"));
}

} // namespace bcoin_fee_market_peer_test
