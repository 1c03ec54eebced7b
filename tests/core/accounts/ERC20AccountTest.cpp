/*
 * Exercises a token account, on Google Test, against an observer that never connects, so whatever
 * passes here depends on local data alone. A fixture builds a fresh account for each test on top
 * of a key seeded once for the suite. The offline tests go both ways: contract code is filled in
 * and then parsed back, and transfer calls are assembled by hand and then decoded. The last test
 * runs the asynchronous tasks and collects each failure from its future or result, then checks
 * that no signal was raised and nothing was cached.
 */
#include "accounts/ERC20Account.h"

#include "cache/GlobalCache.h"
#include "currency/CurrencyCatalogue.h"
#include "ethereum/Erc20HtlcTemplate.h"
#include "ethereum/EthGetTransactionByHash.h"
#include "ethereum/EthereumObserver.h"
#include "keys/KeyGenerator.h"
#include "support/FixedConfigurator.h"
#include "common/ThreadPool.h"


#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

// The token account without a node: identity, its contract code, how it reads transfers back,
// and the failure texts of every task while the node is out of reach.
namespace erc20_account_test {

using kalvren::ERC20Account;
using kalvren::KeyGenerator;
using kalvren::core::api::HtlcConstructionData;
using kalvren::core::cache::GlobalCache;
using kalvren::test::FixedConfigurator;

const std::string kToken = "0xe78a0f7e598cc8b0bb87894b0f60dd2a88d6a8ab";
const std::string kHtlc = "0x" + std::string(38, '0') + "ab";

// Left-pads hex digits to the 64 that make one 32-byte ABI word: "f4240" gets 59 zeros in front
// and reads as 1000000. The argument must not exceed 64 digits, since the unsigned subtraction
// would wrap to a huge length.
std::string Word(const std::string& digits) { return std::string(64 - digits.size(), '0') + digits; }

class ERC20AccountTest : public ::testing::Test {
protected:
    // Runs once, before the first fixture is constructed, so the key exists by the time an account
    // is built. The fixed entropy gives the same key on every run.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x42)));
        ERC20Account::RegisterMetaTypes();
    }

    ERC20AccountTest()
        : m_configurator(FixedConfigurator::WithEthereum("http://127.0.0.1:9"))
        , m_observer(&m_configurator)
        , m_pool(2)
        , m_account(*kalvren::core::GetCurrencyUnitFromCode("USDT"), true, &m_observer, kToken, m_pool)
    {
    }

    // Declaration order matters: the observer takes a pointer to the configurator, and the account
    // takes the observer and the pool. Members are destroyed in reverse, so the account goes
    // before what it was given.
    FixedConfigurator m_configurator;
    // Never started, so never connected.
    kalvren::ethereum::EthereumObserver m_observer;
    thread_pool m_pool;
    ERC20Account m_account;
};

TEST_F(ERC20AccountTest, IsTheEtherAccountWithItsOwnTypeAndToken)
{
    EXPECT_EQ(m_account.GetKind(), kalvren::core::chains::AccountKind::Erc20);
    EXPECT_EQ(m_account.GetTokenAddress(), kToken);
    kalvren::EthereumAccount ether(*kalvren::core::GetCurrencyUnitFromCode("ETH"), true, &m_observer, m_pool);
    // The token account shares address and derivation path with the coin account.
    EXPECT_EQ(m_account.GetAddress(), ether.GetAddress());
    EXPECT_EQ(m_account.GetDerivationPath(), ether.GetDerivationPath());
    EXPECT_EQ(m_account.GetHtlcCompatibleAddress(), ether.GetHtlcCompatibleAddress());

    const HtlcConstructionData terms(std::string(40, '1'), std::string(40, '2'), "5f5e10ff", std::string(64, '3'),
        Word("f4240"));
    const std::string code = m_account.GetHtlcContractCode(terms);
    EXPECT_EQ(code, kalvren::ethereum::FillErc20HtlcTemplate(terms, kToken));
    // The token sits at digits 750 to 789 of the code, written without its 0x.
    EXPECT_EQ(code.substr(750, 40), kToken.substr(2));
}

TEST_F(ERC20AccountTest, OnlyATransferOfThisTokenReadsAsOne)
{
    // A transfer call is 0x, the 8-digit selector a9059cbb, then one word each for recipient and
    // amount: 136 digits after the prefix.
    const std::string transfer = "0xa9059cbb" + Word(kHtlc.substr(2)) + Word("f4240");
    struct Case {
        const char* name;
        std::string to;
        std::string input;
        bool read;
    };
    // The first row is the accepted baseline, and each later row changes one thing about it. The
    // address comparison must ignore case, while the length must match exactly, so even one extra
    // byte is refused.
    const Case cases[] = {
        { "transfer of this token", kToken, transfer, true },
        { "to in upper case", "0xE78A0F7E598CC8B0BB87894B0F60DD2A88D6A8AB", transfer, true },
        { "another token", "0x" + std::string(40, '9'), transfer, false },
        { "approve of this token", kToken, "0x095ea7b3" + transfer.substr(10), false },
        { "138 digits", kToken, transfer + "00", false },
        { "contract creation", "", transfer, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        kalvren::web3::EthGetTransactionByHash transaction;
        transaction.to = test.to;
        transaction.input = test.input;
        // Starting values that no row could decode to, which shows that a refused transaction
        // leaves both outputs alone.
        std::string to = "untouched";
        uint256_t amount = 7;
        EXPECT_EQ(m_account.ExtractAddressAndAmountFromTransfer(transaction, to, amount), test.read);
        EXPECT_EQ(to, test.read ? kHtlc : "untouched");
        EXPECT_EQ(amount, test.read ? 1000000 : 7);
    }
}

TEST_F(ERC20AccountTest, TermsReadBackOnlyFromItsOwnTokensContract)
{
    const HtlcConstructionData terms(std::string(40, '1'), std::string(40, '2'), "5f5e10ff", std::string(64, '3'),
        Word("f4240"));
    kalvren::web3::EthGetTransactionByHash deploy;
    deploy.input = "0x" + m_account.GetHtlcContractCode(terms);
    HtlcConstructionData read;
    ASSERT_TRUE(m_account.ExtractHtlcConstructionData(deploy, read));
    EXPECT_EQ(read, terms);

    const HtlcConstructionData untouched(std::string(40, 'a'), std::string(40, 'b'), "00000001", std::string(64, 'c'));
    // The length is strict in both directions: a cut input, one with an extra byte and an empty
    // one are all refused.
    for (const std::string& input : { kalvren::ethereum::FillErc20HtlcTemplate(terms, std::string(40, '9')),
             deploy.input.substr(0, 823), deploy.input + "00", std::string() }) {
        kalvren::web3::EthGetTransactionByHash other;
        other.input = input;
        // Reset on each pass, so a write made for one input can't hide behind the next.
        read = untouched;
        EXPECT_FALSE(m_account.ExtractHtlcConstructionData(other, read)) << input.size();
        EXPECT_EQ(read, untouched);
    }
}

TEST_F(ERC20AccountTest, WhileTheNodeIsOutOfReachEveryTaskFailsWithItsTextAndCachesNothing)
{
    int announcements = 0;
    QObject::connect(&m_account, &ERC20Account::BalanceUpdated, [&] { ++announcements; });
    QObject::connect(&m_account, &ERC20Account::NetworkFeeUpdated, [&] { ++announcements; });
    // Turns a task's outcome into text, so a task that succeeds shows up as a mismatch with "no
    // failure". Only exceptions delivered through the future are caught; one thrown while the task
    // is being started would escape, as would a type not derived from std::runtime_error.
    const auto failureOf = [](auto future) {
        try {
            future.get();
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failureOf(m_account.UpdateBalance()), "ethereum observer is not connected");
    EXPECT_EQ(failureOf(m_account.UpdateNetworkFee()), "Gas price update failed: ERC20");
    EXPECT_EQ(failureOf(m_account.UpdateHistory()), "History update failed: EthereumAccount");
    EXPECT_EQ(failureOf(m_account.VerifyFundTransaction(std::string(66, '1'), kHtlc, "1")),
        "ethereum observer is not connected");

    ERC20Account::SendBuildParams params;
    params.destination = kHtlc;
    params.amount = "1";
    // Sending reports failure inside its result instead of throwing, so get() is called directly
    // here.
    const auto result = m_account.BuildTransactionForSend(params).get();
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.error_message, "ethereum observer is not connected");

    // Texts are compared exactly, and this one differs from its neighbours in its capital E and
    // its suffix.
    EXPECT_EQ(failureOf(m_account.BuildTransactionForFund("1", kHtlc, std::nullopt, std::nullopt)),
        "Ethereum observer is not connected: ERC20");
    EXPECT_EQ(failureOf(m_account.BuildTransactionForDeploy(HtlcConstructionData(std::string(40, '1'),
                  std::string(40, '2'), "5f5e10ff", std::string(64, '3'), Word("1")),
                  std::nullopt, std::nullopt)),
        "ethereum observer is not connected");

    // Without a token there is no history to ask for.
    ERC20Account tokenless(*kalvren::core::GetCurrencyUnitFromCode("USDT"), true, &m_observer, "", m_pool);
    kalvren::core::HistoryDataExtractor extractor(tokenless.GetAddress(), *kalvren::core::GetCurrencyUnitFromCode("ETH"));
    // UpdateHistoryErc20 is a direct call, so a deferred future wraps it to fit failureOf. It runs
    // on this thread inside get(), while the captured locals are still alive.
    EXPECT_EQ(failureOf(std::async(std::launch::deferred, [&] { tokenless.UpdateHistoryErc20(0, 10, extractor); })),
        "empty contract address");

    EXPECT_EQ(announcements, 0);
    // The lookup goes under ETH and ERC20, not USDT. The cache is reached statically rather than
    // through the fixture, so a value stored earlier in the same process under these keys would
    // fail the check.
    EXPECT_FALSE(GlobalCache::GetValue("Account", "ETH", "ERC20", "Balance").isValid());
    EXPECT_FALSE(GlobalCache::GetValue("Account", "ETH", "ERC20", "NetworkFee").isValid());
}

} // namespace erc20_account_test
