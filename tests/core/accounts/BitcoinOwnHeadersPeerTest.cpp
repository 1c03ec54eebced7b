#include "accounts/BitcoinAccount.h"
#include "bitcoin/Script.h"
#include "keys/KeyGenerator.h"
#include "support/BitcoinRegtestStack.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/RegtestKey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// An account judged by its own header chain against the test Electrum server over bcoin regtest:
// whatever a lying server or one serving broken headers tells, a transaction counts as confirmed
// only as far as the account's verified headers prove it, and the server's fault is logged once.
namespace bitcoin_own_headers_peer_test {

using namespace std::chrono_literals;
using kalvren::BitcoinAccount;
using kalvren::bitcoin::Output;
using kalvren::bitcoin::Script;
using kalvren::core::api::Balance;
using kalvren::core::api::INetworkService;
using kalvren::test::BitcoinRegtestStack;
using kalvren::test::ElectrumServerFault;
using kalvren::test::ElectrumServerLie;

struct Row {
    const char* name;
    std::optional<ElectrumServerLie> lie;
    std::optional<ElectrumServerFault> fault;
    // Blocks mined over the payment; 0 leaves it in the mempool.
    int depth;
    // The confirmations the account counts, a failed lookup counting none.
    std::int64_t counted;
    // The log and the line that tells the server's fault, once; none for an honest answer.
    const char* log;
    const char* line;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

constexpr const char* kAccounts = "accounts.log";
constexpr const char* kObserver = "electrumobserver.log";
constexpr const char* kLie = "The Electrum server lists transaction";
// A block named that the verified chain does not hold: no proof is asked for it.
constexpr const char* kMadeUpBlock = "The Electrum server places transaction";
constexpr const char* kLeft = "The server is left as failing";

const Row kRows[] = {
    { "HonestMined", std::nullopt, std::nullopt, 2, 2, nullptr, nullptr },
    { "HonestUnmined", std::nullopt, std::nullopt, 0, 0, nullptr, nullptr },
    { "UnminedAsMined", ElectrumServerLie::UnminedAsMined, std::nullopt, 0, 0, kAccounts, kMadeUpBlock },
    { "UnminedAsMinedUnproven", ElectrumServerLie::UnminedAsMinedUnproven, std::nullopt, 0, 0, kAccounts, kMadeUpBlock },
    { "InflatedConfirmations", ElectrumServerLie::InflatedConfirmations, std::nullopt, 2, 0, kAccounts, kLie },
    // Only the verbose answer lies: the proof counts what is true.
    { "InflatedVerbose", ElectrumServerLie::InflatedVerbose, std::nullopt, 2, 2, nullptr, nullptr },
    // The payment's block is the tip whose header the server breaks.
    { "HeaderBrokenLink", std::nullopt, ElectrumServerFault::HeaderBrokenLink, 1, 0, kObserver, kLeft },
    { "HeaderBelowTarget", std::nullopt, ElectrumServerFault::HeaderBelowTarget, 1, 0, kObserver, kLeft },
    // Headers in the form of the protocol the connection did not agree cannot be read.
    { "HeadersInTheOtherForm", std::nullopt, ElectrumServerFault::HeadersInTheOtherForm, 1, 0, kObserver, kLeft },
};

class BitcoinOwnHeadersPeerTest : public ::testing::TestWithParam<Row> {
public:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5a)));
        stack = std::make_unique<BitcoinRegtestStack>();
        stack->Miner().MineToMaturity();
        stack->ConnectElectrum();
    }
    static void TearDownTestSuite() { stack.reset(); }

protected:
    void TearDown() override
    {
        stack->Electrum().SwitchFaultsOff();
        // A server left as failing is reconnected after the back-off, and is back once a chain's
        // headers sync from it again: the next row's fault begins an outage of its own.
        const std::unique_ptr<BitcoinAccount> judge = stack->MakeAccount(true);
        ASSERT_TRUE(kalvren::test::SpinUntil(
            [] {
                return stack->Observer().GetConnectionState() == INetworkService::ConnectionState::Connected
                    && !stack->Observer().LeftFailing();
            },
            BitcoinRegtestStack::kConnectWait));
    }

    static void SwitchOn(const Row& row)
    {
        if (row.lie)
            stack->Electrum().SwitchOn(*row.lie);
        if (row.fault)
            stack->Electrum().SwitchOn(*row.fault);
    }

    static qsizetype Lines(const kalvren::test::LogCapture& logs, const Row& row)
    {
        return logs.Lines(QString::fromLatin1(row.log)).filter(QString::fromLatin1(row.line)).size();
    }

    static inline std::unique_ptr<BitcoinRegtestStack> stack;
};

TEST_P(BitcoinOwnHeadersPeerTest, ATransactionCountsAsConfirmedOnlyAsFarAsTheAccountsHeadersProveIt)
{
    const Row& row = GetParam();
    const kalvren::test::RegtestKey payee(0x61);
    const std::unique_ptr<BitcoinAccount> account = stack->MakeAccount(true);
    kalvren::test::LogCapture logs;
    SwitchOn(row);
    const std::string txid = stack->Miner().Pay({ Output(50000, Script::PayWitnessKeyHash(payee.hash)) });
    if (row.depth > 0)
        stack->Miner().Mine(row.depth);

    for (int look = 0; look < 2; ++look) {
        std::optional<std::int64_t> counted;
        try {
            const auto found = kalvren::test::CallOnWorker([&] { return account->ProvenLookUp(txid); });
            ASSERT_TRUE(found) << "look " << look;
            counted = found->confirmations;
        } catch (const std::exception&) {
            // A lookup that fails counts nothing.
        }
        EXPECT_EQ(counted.value_or(0), row.counted) << "look " << look;
        if (!row.fault)
            EXPECT_TRUE(counted) << "look " << look;
    }
    if (row.log) {
        EXPECT_TRUE(kalvren::test::SpinUntil([&] { return Lines(logs, row) > 0; }, 10s));
        EXPECT_EQ(Lines(logs, row), 1) << "told once";
    } else {
        EXPECT_TRUE(logs.Lines(QString::fromLatin1(kAccounts)).filter(QStringLiteral("its word is not taken")).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, BitcoinOwnHeadersPeerTest, ::testing::ValuesIn(kRows),
    [](const auto& info) { return std::string(info.param.name); });

// The balance's confirmed part beside an honest server's and one that claims the mempool mined.
class BitcoinOwnHeadersBalancePeerTest : public BitcoinOwnHeadersPeerTest {};

TEST_P(BitcoinOwnHeadersBalancePeerTest, AnUnprovenCoinStaysUnconfirmed)
{
    const Row& row = GetParam();
    const std::unique_ptr<BitcoinAccount> account = stack->MakeAccount(false);
    stack->Fund(*account, 70000);
    const Balance before = kalvren::test::AwaitFuture(account->UpdateBalance());
    ASSERT_EQ(before.unconfirmed, 0);
    ASSERT_GT(before.confirmed, 0);

    kalvren::test::LogCapture logs;
    SwitchOn(row);
    const std::int64_t pending = 30000;
    stack->Miner().Pay({ Output(pending, account->OwnScript()) });
    const Balance after = kalvren::test::AwaitFuture(account->UpdateBalance());
    EXPECT_EQ(after.confirmed, before.confirmed);
    EXPECT_EQ(after.unconfirmed, pending);
    EXPECT_EQ(row.log ? Lines(logs, row) : 0, row.log ? 1 : 0) << "told once";
    // The pending payment is mined before the next row.
    stack->Electrum().SwitchFaultsOff();
    stack->Miner().Mine(1);
}

// The balance proves the heights the unspent list claims: the made-up proof there is the lie told.
INSTANTIATE_TEST_SUITE_P(Servers, BitcoinOwnHeadersBalancePeerTest,
    ::testing::Values(kRows[1], Row { "UnminedAsMined", ElectrumServerLie::UnminedAsMined, std::nullopt, 0, 0, kAccounts, kLie }),
    [](const auto& info) { return std::string(info.param.name); });

// Accounts sharing one pool and one observer, as a wallet's do, with a server slow to serve headers.
class BitcoinOwnHeadersSharedPoolPeerTest : public BitcoinOwnHeadersPeerTest {
protected:
    void TearDown() override
    {
        stack->Electrum().ReleaseBlockHeaders();
        BitcoinOwnHeadersPeerTest::TearDown();
    }
};

TEST_F(BitcoinOwnHeadersSharedPoolPeerTest, AnAccountEndsWithoutWaitingForAnotherAccountsHeaderSync)
{
    const kalvren::test::RegtestKey payee(0x62);
    const std::string txid = stack->Miner().Pay({ Output(40000, Script::PayWitnessKeyHash(payee.hash)) });
    stack->Miner().Mine(2);
    stack->Electrum().HoldBlockHeaders();
    const std::unique_ptr<BitcoinAccount> syncing = stack->MakeAccount(true);
    ASSERT_TRUE(kalvren::test::SpinUntil([] { return stack->Electrum().BlockHeadersHeld(); }, 30s));

    // Ended on the observer's thread, where the held answer would arrive.
    stack->MakeAccount(false).reset();
    // Fault: the end waited for the whole pool, so for the other account's sync until its request
    // timed out.
    EXPECT_GE(stack->Observer().PendingRequestCount(), 1u) << "the held header request gave up";

    // Once answered, the sync that waited brings the account's headers to the payment's block.
    stack->Electrum().ReleaseBlockHeaders();
    const auto found = kalvren::test::CallOnWorker([&] { return syncing->ProvenLookUp(txid); });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->confirmations, 2);
}

} // namespace bitcoin_own_headers_peer_test
