#include "wallet/AccountKinds.h"

#include "currency/CurrencyCatalogue.h"
#include "ethereum/EthereumObserver.h"
#include "keys/KeyGenerator.h"
#include "support/FixedConfigurator.h"
#include "common/ThreadPool.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

// The wallet's one split by account kind: the token account's class derives from the Ether
// account's, so a token must reach the token's handler, never the Ether one; a kind of no
// account is refused.
namespace account_kinds_test {

using kalvren::BitcoinAccount;
using kalvren::ERC20Account;
using kalvren::EthereumAccount;
using kalvren::core::chains::AccountKind;
using kalvren::test::FixedConfigurator;
namespace kinds = kalvren::wallet::kinds;

// Which handler the visitor chose.
std::string HandlerOf(kalvren::core::api::Account& account)
{
    return kinds::VisitAccount(
        account, [](BitcoinAccount&) { return std::string("bitcoin"); },
        [](EthereumAccount&) { return std::string("ether"); }, [](ERC20Account&) { return std::string("token"); });
}

class AccountKindsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x42)));
        EthereumAccount::RegisterMetaTypes();
    }

    AccountKindsTest()
        : m_configurator(FixedConfigurator::WithEthereum("http://127.0.0.1:9"))
        , m_observer(&m_configurator)
        , m_pool(1)
        , m_ether(*kalvren::core::GetCurrencyUnitFromCode("ETH"), true, &m_observer, m_pool)
        , m_token(*kalvren::core::GetCurrencyUnitFromCode("USDT"), true, &m_observer,
              "0xe78a0f7e598cc8b0bb87894b0f60dd2a88d6a8ab", m_pool)
    {
    }

    FixedConfigurator m_configurator;
    // Never started: no account here asks the node anything.
    kalvren::ethereum::EthereumObserver m_observer;
    thread_pool m_pool;
    EthereumAccount m_ether;
    ERC20Account m_token;
};

TEST_F(AccountKindsTest, EachAccountReachesTheHandlerOfItsKind)
{
    EXPECT_EQ(HandlerOf(m_ether), "ether");
    EXPECT_EQ(HandlerOf(m_token), "token");
}

TEST(AccountKindsVisitTest, AKindOfNoAccountIsRefusedByName)
{
    EXPECT_FALSE(kinds::IsKnown(AccountKind::None));
    try {
        kinds::VisitKind(AccountKind::None, [] {}, [] {}, [] {});
        ADD_FAILURE() << "a kind of no account was visited";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "an account of no known kind");
    }
}

} // namespace account_kinds_test
