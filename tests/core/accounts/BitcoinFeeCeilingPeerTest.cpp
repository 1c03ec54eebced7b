#include "accounts/BitcoinAccount.h"

#include "keys/KeyGenerator.h"
#include "support/BitcoinRegtestStack.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <memory>

// A hostile Electrum server that asks for a fee rate far above any real one: the account pays
// none of it, and the swap's spends wait instead of giving most of the value away.
namespace bitcoin_fee_ceiling_peer_test {

using kalvren::BitcoinAccount;
using kalvren::FeeRefused;
using kalvren::SpendPostponed;
using kalvren::test::AwaitFuture;
using kalvren::test::BitcoinRegtestStack;

// 0.5 coin per kilobyte: 50000 satoshi a byte, fifty times the default ceiling.
const QString kHostileRate = QStringLiteral("0.5");

class BitcoinFeeCeilingPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x36)));
        BitcoinAccount::RegisterMetaTypes();
        stack = std::make_unique<BitcoinRegtestStack>();
        stack->ConnectElectrum(kalvren::test::ElectrumServerMode::Prompt, kHostileRate);
    }

    static void TearDownTestSuite() { stack.reset(); }

    void SetUp() override { account = stack->MakeAccount(true); }

    static BitcoinAccount::TransactionData Spend(BitcoinAccount& wallet, BitcoinAccount::HtlcType type)
    {
        const std::string hash(64, 'a'), script = "6382";
        return type == BitcoinAccount::HtlcType::Redeem
            ? AwaitFuture(wallet.BuildTransactionForRedeem(hash, 0, script, "0.08", 0, std::string(64, '5')))
            : AwaitFuture(wallet.BuildTransactionForRefund(hash, 0, script, "0.08", 1600000000));
    }

    static std::unique_ptr<BitcoinRegtestStack> stack;
    std::unique_ptr<BitcoinAccount> account;
};

std::unique_ptr<BitcoinRegtestStack> BitcoinFeeCeilingPeerTest::stack;

TEST_F(BitcoinFeeCeilingPeerTest, ARateAboveTheCeilingIsRefusedAndSpendsArePostponed)
{
    EXPECT_THROW(AwaitFuture(account->UpdateNetworkFee()), FeeRefused);
    EXPECT_THROW(AwaitFuture(account->BuildTransactionForFund("0.1", account->GetAddress())), FeeRefused);

    BitcoinAccount::SendBuildParams params;
    params.address = account->GetAddress();
    params.amount = "0.1";
    params.utxos = std::vector<kalvren::BtcUtxoWithType> { { 0, 100000000, std::string(64, 'a'), 1,
        TxoutType::WITNESS_V0_KEYHASH } };
    params.balance = kalvren::core::api::Balance { 100000000, 0 };
    const auto send = AwaitFuture(account->BuildTransactionForSend(params));
    EXPECT_TRUE(send.error);
    EXPECT_EQ(send.error_text,
        "fee rate 50000000 sat per 1000 vbytes is above the ceiling of 1000000 sat per 1000 vbytes");

    for (const auto type : { BitcoinAccount::HtlcType::Redeem, BitcoinAccount::HtlcType::Refund }) {
        try {
            Spend(*account, type);
            ADD_FAILURE() << "built";
        } catch (const SpendPostponed& error) {
            EXPECT_NE(std::string(error.what()).find("postponed"), std::string::npos) << error.what();
        }
    }
}

TEST_F(BitcoinFeeCeilingPeerTest, UnderARaisedCeilingAFeeAboveHalfTheValueStillWaits)
{
    account->SetFeeCeilings({ 100000, kalvren::FeeCeilings::kEtherTestGwei });
    EXPECT_EQ(AwaitFuture(account->UpdateNetworkFee()).GetEstimateFee(), 50000000u);
    // A spend of about 150 virtual bytes costs some 7500000 satoshi: more than half of 0.08 coin.
    for (const auto type : { BitcoinAccount::HtlcType::Redeem, BitcoinAccount::HtlcType::Refund })
        EXPECT_THROW(Spend(*account, type), SpendPostponed);
    // With twice the value the fee is below half, and the spend is built.
    const std::string hash(64, 'a');
    EXPECT_NO_THROW(AwaitFuture(account->BuildTransactionForRefund(hash, 0, "6382", "0.2", 1600000000)));
}

} // namespace bitcoin_fee_ceiling_peer_test
