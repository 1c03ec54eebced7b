#include "accounts/EthereumAccount.h"

#include "currency/BaseUnits.h"
#include "accounts/ERC20Account.h"
#include "accounts/EtherFee.h"
#include "accounts/NonceBook.h"
#include "accounts/NonceLease.h"
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Keys.h"
#include "cache/GlobalCache.h"
#include "common/OwnedTasks.h"
#include "currency/CurrencyCatalogue.h"
#include "ethereum/EthereumObserver.h"
#include "keys/KeyGenerator.h"
#include "support/ExpectThrow.h"
#include "support/FixedConfigurator.h"
#include "support/ManualClock.h"
#include "common/ThreadPool.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

// The Ether account without a node: identity, the fee record, amount texts, the nonce book,
// and the failure texts of every task while the node is out of reach.
namespace ethereum_account_test {

using kalvren::EthereumAccount;
using kalvren::KeyGenerator;
using kalvren::NonceBook;
using kalvren::NonceLease;
using kalvren::core::cache::GlobalCache;
using kalvren::test::FixedConfigurator;

const kalvren::core::api::CurrencyUnit& Eth() { return *kalvren::core::GetCurrencyUnitFromCode("ETH"); }

uint256_t Wei(const char* text) { return uint256_t(text); }

class EthereumAccountTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x42)));
        EthereumAccount::RegisterMetaTypes();
    }

    EthereumAccountTest()
        : m_configurator(FixedConfigurator::WithEthereum("http://127.0.0.1:9"))
        , m_observer(&m_configurator)
        , m_pool(2)
    {
    }

    EthereumAccount& Account(bool testnet = true)
    {
        m_account = std::make_unique<EthereumAccount>(Eth(), testnet, &m_observer, m_pool);
        return *m_account;
    }

    FixedConfigurator m_configurator;
    // Never started, so never connected.
    kalvren::ethereum::EthereumObserver m_observer;
    thread_pool m_pool;
    std::unique_ptr<EthereumAccount> m_account;
};

TEST_F(EthereumAccountTest, IdentityFollowsTheNetworkAndTheKey)
{
    for (const bool testnet : { true, false }) {
        SCOPED_TRACE(testnet);
        EthereumAccount& account = Account(testnet);
        EXPECT_EQ(account.GetKind(), kalvren::core::chains::AccountKind::Ether);
        EXPECT_EQ(account.GetDerivationPath(), testnet ? "/44'/1'/0'/0/0" : "/44'/60'/0'/0/0");

        const std::string address = account.GetAddress();
        ASSERT_EQ(address.size(), 42u);
        EXPECT_EQ(address.substr(0, 2), "0x");
        EXPECT_TRUE(std::all_of(address.begin() + 2, address.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
        EXPECT_EQ(account.GetCurrentFullEthereumAddress(), address);
        EXPECT_EQ(account.GetHtlcCompatibleAddress(), address.substr(2));

        // The address from the compressed public key is the one of the signing key.
        const secure_bytes_t key = KeyGenerator::Instance().GetRawPrivateKey(account.GetDerivationPath());
        const dev::Address expected = dev::toAddress(dev::Secret(dev::bytesConstRef(key.data(), key.size())));
        EXPECT_EQ(address, dev::toHex(expected.begin(), expected.end(), "0x"));
    }
    EXPECT_NE(Account(true).GetAddress(), Account(false).GetAddress());
}

TEST_F(EthereumAccountTest, TheAddressFollowsTheOpenWallet)
{
    EthereumAccount& account = Account();
    const std::string first = account.GetAddress();
    EXPECT_EQ(account.GetAddress(), first);
    ASSERT_TRUE(KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x43)));
    EXPECT_NE(account.GetAddress(), first);
    ASSERT_TRUE(KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x42)));
    EXPECT_EQ(account.GetAddress(), first);
}

// An account whose path the key generator cannot derive: an address made from no key would be
// one nobody holds the key of, and a transaction signed with no key would not be signed.
class UnderivableAccount : public EthereumAccount {
public:
    using EthereumAccount::EthereumAccount;
    using EthereumAccount::SignPrepared;
    std::string GetDerivationPath() const override { return "m/0"; }
};

TEST_F(EthereumAccountTest, AKeyThatCannotBeDerivedGivesNoAddressAndSignsNothing)
{
    UnderivableAccount account(Eth(), true, &m_observer, m_pool);
    ASSERT_TRUE(KeyGenerator::Instance().GetRawPublicKey(account.GetDerivationPath()).empty());
    using kalvren::test::ExpectThrowWithText;
    ExpectThrowWithText<std::runtime_error>([&] { account.GetAddress(); }, "Key derivation failed");
    ExpectThrowWithText<std::runtime_error>([&] { account.GetHtlcCompatibleAddress(); }, "Key derivation failed");

    dev::eth::TransactionSkeleton skeleton;
    skeleton.to = dev::toAddress("0x" + std::string(40, '1'));
    skeleton.value = 1;
    skeleton.nonce = 0;
    skeleton.gas = EthereumAccount::EtherStandardTxGas;
    skeleton.gasPrice = 1;
    ExpectThrowWithText<std::runtime_error>([&] { account.SignPrepared(skeleton, nullptr); }, "Key derivation failed");
}

TEST_F(EthereumAccountTest, WhileTheNodeIsOutOfReachEveryTaskFailsWithItsTextAndCachesNothing)
{
    EthereumAccount& account = Account();
    int announcements = 0;
    QObject::connect(&account, &EthereumAccount::BalanceUpdated, [&] { ++announcements; });
    QObject::connect(&account, &EthereumAccount::NetworkFeeUpdated, [&] { ++announcements; });
    QObject::connect(&account, &EthereumAccount::TransactionBroadcasted, [&] { ++announcements; });
    const QVariant cachedBalance = GlobalCache::GetValue("Account", "ETH", "Balance");

    const auto failureOf = [](auto future) {
        try {
            future.get();
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failureOf(account.UpdateBalance()), "ethereum observer is not connected");
    EXPECT_EQ(failureOf(account.UpdateNetworkFee()), "Gas price update failed: ETH");
    EXPECT_EQ(failureOf(account.GetNonceUnconfirmed()), "ethereum observer is not connected");
    EXPECT_EQ(failureOf(account.GetNonceConfirmed()), "ethereum observer is not connected");
    EXPECT_EQ(failureOf(account.SendTransaction(dev::eth::Transaction())),
        "ETH transaction send failed: ethereum observer is not connected");
    EXPECT_THROW(account.PrepareTransaction(dev::eth::TransactionSkeleton(), std::nullopt, std::nullopt),
        std::runtime_error);

    // A send reports its failure in its result, even with everything it needs given.
    EthereumAccount::SendBuildParams params;
    params.destination = "0x" + std::string(40, '1');
    params.amount = "1";
    params.balance = kalvren::core::api::Balance { 0, int256_t(Wei("1000000000000000000000")) };
    params.network_fee = kalvren::EtherFeeInfo(1000000000, Eth());
    params.nonce_unconfirmed = 0;
    params.nonce_confirmed = 0;
    const EthereumAccount::SendBuildResult result = account.BuildTransactionForSend(params).get();
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.error_message, "ethereum observer is not connected");
    EXPECT_FALSE(result.params.balance);

    QCoreApplication::processEvents();
    EXPECT_EQ(announcements, 0);
    EXPECT_EQ(GlobalCache::GetValue("Account", "ETH", "Balance"), cachedBalance);
}

// The pool is shared with other owners, whose work may wait for answers that only the thread
// ending an account delivers: an account's end waits for its own tasks alone, and one of them
// still queued then never runs on the account that is gone.
TEST_F(EthereumAccountTest, AnAccountsEndWaitsForNoOtherOwnersWorkAndRunsNoneOfItsQueuedTasks)
{
    const std::function<std::unique_ptr<EthereumAccount>()> makers[] = {
        [&] { return std::make_unique<EthereumAccount>(Eth(), true, &m_observer, m_pool); },
        [&] {
            return std::make_unique<kalvren::ERC20Account>(*kalvren::core::GetCurrencyUnitFromCode("USDT"), true,
                &m_observer, "0xe78a0f7e598cc8b0bb87894b0f60dd2a88d6a8ab", m_pool);
        },
    };
    for (const auto& make : makers) {
        std::unique_ptr<EthereumAccount> account = make();
        SCOPED_TRACE(account->GetCurrencyUnit().code);
        std::promise<void> started, release;
        auto other = m_pool.submit([&started, go = release.get_future().share()] {
            started.set_value();
            // The net only: an end that waits for this work shows as its running out.
            return go.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        });
        started.get_future().wait();
        m_pool.pause();
        auto balance = account->UpdateBalance();
        account.reset();
        release.set_value();
        m_pool.unpause();
        EXPECT_TRUE(other.get()) << "the account's end waited for another owner's work";
        EXPECT_THROW(balance.get(), kalvren::common::OwnedTasks::Closed);
    }
}

TEST_F(EthereumAccountTest, OnlyALiveAccountRefreshesWhenTheObserverConnects)
{
    // Paused, the pool keeps what the refresh queues.
    m_pool.pause();
    Account();
    emit m_observer.Connected();
    EXPECT_EQ(m_pool.get_tasks_total(), 4u) << "balance, fee and both nonces";
    m_pool.unpause();
    m_pool.wait_until_idle();

    // The observer outlives the accounts made over it; a gone one must not be called.
    m_account.reset();
    m_pool.pause();
    emit m_observer.Connected();
    EXPECT_EQ(m_pool.get_tasks_total(), 0u);
    m_pool.unpause();
}

TEST(EtherFeeTest, FeesAreTheRaisedGasPriceTimesEachGasLimit)
{
    struct Case {
        const char* gasPrice;
        bool testnet;
        const char* estimate;
        const char* fund;
        const char* refundRedeem;
        const char* standard;
    };
    const Case cases[] = {
        { "10000000000", false, "12000000000", "1596000000000000", "1200000000000000", "252000000000000" },
        { "10000000000", true, "30000000000", "3990000000000000", "3000000000000000", "630000000000000" },
        // The main network's factor is the double just below 1.2: rounding up still gives 2.
        { "1", false, "2", "266000", "200000", "42000" },
        { "1", true, "3", "399000", "300000", "63000" },
        { "5", false, "6", "798000", "600000", "126000" },
        { "0", false, "0", "0", "0", "0" },
        { "1000000000", true, "3000000000", "399000000000000", "300000000000000", "63000000000000" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gasPrice) + (c.testnet ? " test" : " main"));
        const uint256_t estimate = kalvren::EstimateGasPrice(Wei(c.gasPrice), c.testnet);
        EXPECT_EQ(estimate, Wei(c.estimate));
        const kalvren::core::FeeInfo fee = kalvren::EtherFeeInfo(estimate, Eth());
        EXPECT_EQ(fee.GetEstimateFee(), Wei(c.estimate));
        EXPECT_EQ(fee.GetDeployFee(), 0);
        EXPECT_EQ(fee.GetFundFee(), Wei(c.fund));
        EXPECT_EQ(fee.GetRefundFee(), Wei(c.refundRedeem));
        EXPECT_EQ(fee.GetRedeemFee(), Wei(c.refundRedeem));
        EXPECT_EQ(fee.GetStandardTxFee(), Wei(c.standard));
        EXPECT_TRUE(fee.GetCurrencyUnit() == Eth());
    }
}

TEST(BaseUnitsTest, OnlyPlainDecimalTextsAreAmounts)
{
    struct Case {
        const char* text;
        std::optional<const char*> wei;
    };
    const Case cases[] = {
        { "1", "1000000000000000000" },
        { "0", "0" },
        { "0.0", "0" },
        { "1.5", "1500000000000000000" },
        // Digits beyond the 18th are cut, not rounded.
        { "0.0000000000000000019", "1" },
        { "0.000000000000000001999", "1" },
        // Leading zeros are decimal, not octal.
        { "007", "7000000000000000000" },
        { "010.010", "10010000000000000000" },
        { "115792089237316195423570985008687907853269984665640564039457.584007913129639935",
            "115792089237316195423570985008687907853269984665640564039457584007913129639935" },
        { "115792089237316195423570985008687907853269984665640564039457.584007913129639936", std::nullopt },
        { "-1", std::nullopt },
        { "+1", std::nullopt },
        { "1e3", std::nullopt },
        { "0x10", std::nullopt },
        { " 1", std::nullopt },
        { "1 ", std::nullopt },
        { "1,5", std::nullopt },
        { "", std::nullopt },
        { ".", std::nullopt },
        { ".5", std::nullopt },
        { "1.", std::nullopt },
        { "1.2.3", std::nullopt },
        { "nan", std::nullopt },
        { "inf", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto wei = kalvren::ParseBaseUnits(c.text, 18);
        ASSERT_EQ(wei.has_value(), c.wei.has_value());
        if (wei) {
            EXPECT_EQ(*wei, Wei(*c.wei));
        }
    }
    EXPECT_EQ(kalvren::ParseBaseUnits("12.345", 0), uint256_t(12));
    EXPECT_EQ(kalvren::ParseBaseUnits("12.345", 6), uint256_t(12345000));
}

TEST(NonceBookTest, LeasesNeverShareANonceAndFillGapsFirst)
{
    NonceBook& book = NonceBook::Instance();
    const std::string address = "0x" + std::string(40, 'a');
    EXPECT_EQ(book.Lease(address, 5), 5);
    // The same address in capitals is the same address.
    EXPECT_EQ(book.Lease("0x" + std::string(40, 'A'), 5), 6);
    EXPECT_EQ(book.Lease(address, 5), 7);

    // A released lease is the next one handed out; a sent nonce is not freed by a release.
    book.Release(address, 6);
    book.MarkSent(address, 5);
    book.Release(address, 5);
    EXPECT_EQ(book.Lease(address, 5), 6);
    EXPECT_EQ(book.Lease(address, 5), 8);

    // Once the node counts past them, the held nonces no longer matter; a count that lags
    // behind still never gets one of them.
    EXPECT_EQ(book.Lease(address, 9), 9);
    EXPECT_EQ(book.Lease(address, 7), 10);

    // Another address has nonces of its own.
    EXPECT_EQ(book.Lease("0x" + std::string(40, 'b'), 5), 5);
}

TEST(NonceBookTest, ACountAskedBeforeABroadcastNeverGetsItsNonce)
{
    NonceBook& book = NonceBook::Instance();
    const std::string address = "0x" + std::string(40, 'f');
    // A build leases 3 and broadcasts it; the next build's count already includes it.
    const NonceLease sent(address, book.Lease(address, 3));
    book.MarkSent(address, 3);
    EXPECT_EQ(book.Lease(address, 4), 4);
    // A build whose counts were answered before that broadcast still asks with 3.
    EXPECT_EQ(book.Lease(address, 3), 5);
}

TEST(NonceBookTest, HoldsRunOutSoThatAnUnusedNonceLeavesNoGap)
{
    kalvren::test::ManualClock clock;
    NonceBook& book = NonceBook::Instance();
    const std::string address = "0x" + std::string(40, 'c');
    EXPECT_EQ(book.Lease(address, 0), 0);
    book.MarkSent(address, 1);
    clock.AdvanceSecs(NonceBook::kLeaseSeconds - 1);
    EXPECT_EQ(book.Lease(address, 0), 2);
    clock.AdvanceSecs(1);
    // The lease of 0 and the transaction of 1 that the node never counted are both free again.
    EXPECT_EQ(book.Lease(address, 0), 0);
    EXPECT_EQ(book.Lease(address, 0), 1);
}

TEST(NonceBookTest, ALiveLeaseKeepsItsNonceUntilItIsSent)
{
    kalvren::test::ManualClock clock;
    NonceBook& book = NonceBook::Instance();
    const std::string address = "0x" + std::string(40, 'e');
    auto kept = std::make_unique<NonceLease>(address, book.Lease(address, 0));
    EXPECT_EQ(book.Lease(address, 0), 1);

    // A transaction broadcast long after its build still has its nonce to itself; the hold
    // nothing keeps ran out.
    clock.AdvanceSecs(10 * NonceBook::kLeaseSeconds);
    EXPECT_EQ(book.Lease(address, 0), 1);

    // Sent, it is held like any broadcast nonce: freed in time if the node never counts it.
    book.MarkSent(address, 0);
    kept.reset();
    clock.AdvanceSecs(NonceBook::kLeaseSeconds - 1);
    EXPECT_EQ(book.Lease(address, 0), 2);
    clock.AdvanceSecs(1);
    EXPECT_EQ(book.Lease(address, 0), 0);
}

TEST(NonceBookTest, ConcurrentLeasesAreDistinctAndConsecutive)
{
    NonceBook& book = NonceBook::Instance();
    const std::string address = "0x" + std::string(40, 'd');
    constexpr int kThreads = 8;
    constexpr int kEach = 50;
    std::vector<std::future<std::vector<uint256_t>>> results;
    for (int t = 0; t < kThreads; ++t)
        results.push_back(std::async(std::launch::async, [&] {
            std::vector<uint256_t> nonces;
            for (int i = 0; i < kEach; ++i)
                nonces.push_back(book.Lease(address, 100));
            return nonces;
        }));
    std::set<uint256_t> all;
    for (auto& result : results)
        for (const uint256_t& nonce : result.get())
            EXPECT_TRUE(all.insert(nonce).second) << nonce;
    ASSERT_EQ(all.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 100);
    EXPECT_EQ(*all.rbegin(), 100 + kThreads * kEach - 1);
}

} // namespace ethereum_account_test
