/*
 * Checks the record that holds a transaction's fees together with their currency. Each fee has a
 * setter, a getter and a text function, which the tests reach through a table of member pointers.
 * The texts depend on the currency set in the record: a token's fees are written in its parent's
 * coin, and without a currency they read "0". The record also has to survive as an independent
 * copy in a QVariant.
 */
#include "currency/Catalogues.h"
#include "currency/FeeInfo.h"

#include <QVariant>

#include <gtest/gtest.h>

namespace fee_info_test {

using kalvren::core::FeeInfo;
namespace catalogue = kalvren::core::catalogue;

using Setter = void (FeeInfo::*)(const uint256_t&);
using Getter = const uint256_t& (FeeInfo::*)() const;
using Text = std::string (FeeInfo::*)(int) const;

// Ties the three functions of one fee together, so that a loop can put all fees through the same
// checks.
struct Fee {
    const char* name;
    Setter set;
    Getter get;
    Text text;
};

// A row that mixed the functions of two fees would fail the test of separate values; a fee without
// a row is not tested.
const Fee kFees[] = {
    { "estimate", &FeeInfo::SetEstimateFee, &FeeInfo::GetEstimateFee, &FeeInfo::EstimateFeeToString },
    { "deploy", &FeeInfo::SetDeployFee, &FeeInfo::GetDeployFee, &FeeInfo::DeployFeeToString },
    { "fund", &FeeInfo::SetFundFee, &FeeInfo::GetFundFee, &FeeInfo::FundFeeToString },
    { "refund", &FeeInfo::SetRefundFee, &FeeInfo::GetRefundFee, &FeeInfo::RefundFeeToString },
    { "redeem", &FeeInfo::SetRedeemFee, &FeeInfo::GetRedeemFee, &FeeInfo::RedeemFeeToString },
    { "standard", &FeeInfo::SetStandardTxFee, &FeeInfo::GetStandardTxFee, &FeeInfo::StandardTxFeeToString },
};

TEST(FeeInfoTest, DefaultRecordHoldsNoCurrencyAndZeroFeesWrittenAsZero)
{
    const FeeInfo info;
    EXPECT_EQ(info.GetCurrencyUnit().code, "null");
    EXPECT_EQ(info.GetCurrencyUnit().scale, 0);
    for (const auto& fee : kFees) {
        EXPECT_EQ((info.*fee.get)(), 0) << fee.name;
        EXPECT_EQ((info.*fee.text)(-1), "0") << fee.name;
    }
    // The null currency has a scale of 0, so a value other than zero also reads "0" instead of
    // being divided.
    EXPECT_EQ(info.ValueToString(uint256_t(12345), 8), "0");
}

// Each fee has its own slot: setting one leaves the others alone.
TEST(FeeInfoTest, EachFeeKeepsItsOwnValueAndText)
{
    FeeInfo info;
    info.SetCurrencyUnit(catalogue::Testnet()[0]);
    // All fees are set before any is read, so a shared slot would show the later value. Fee n gets
    // 1000 * n units, and 1000 / 10^8 = 0.00001 gives the text "0.0000" followed by n. That
    // pattern holds for up to nine fees, as a tenth would read 0.0001.
    for (std::size_t index = 0; index < std::size(kFees); ++index)
        (info.*kFees[index].set)(uint256_t(1000 * (index + 1)));
    for (std::size_t index = 0; index < std::size(kFees); ++index) {
        EXPECT_EQ((info.*kFees[index].get)(), 1000 * (index + 1)) << kFees[index].name;
        EXPECT_EQ((info.*kFees[index].text)(-1), "0.0000" + std::to_string(index + 1)) << kFees[index].name;
    }
}

TEST(FeeInfoTest, TextsUseThePayingCurrency)
{
    struct Case {
        const char* code;
        const char* value;
        int digits;
        const char* text;
    };
    // Bitcoin has no parent and uses its own scale. For USDT, 1500000000000000 / 10^18 = 0.0015
    // with Ether's scale; its own scale of 10^6 would give 1500000000.
    const Case cases[] = {
        { "BTC", "2350", -1, "0.0000235" },
        { "BTC", "100000000", -1, "1" },
        { "BTC", "0", -1, "0" },
        { "ETH", "1", 8, "0" },
        { "ETH", "1500000000000000", -1, "0.0015" },
        { "USDT", "1500000000000000", -1, "0.0015" }, // paid in Ether: 18 decimals, not 6
        { "USDT", "1", -1, "0.000000000000000001" },
        { "QOV", "2000000000000000000", 8, "2" },
    };
    for (const auto& c : cases) {
        const auto& units = catalogue::Testnet();
        const auto unit = std::find_if(units.begin(), units.end(), [&](const auto& u) { return u.code == c.code; });
        ASSERT_NE(unit, units.end());
        FeeInfo info;
        info.SetCurrencyUnit(*unit);
        info.SetRedeemFee(uint256_t(c.value));
        EXPECT_EQ(info.RedeemFeeToString(c.digits), c.text) << c.code << " " << c.value;
        EXPECT_EQ(info.ValueToString(uint256_t(c.value), c.digits), c.text) << c.code << " " << c.value;
        // The record keeps the token itself and not the coin that pays: had it stored Ether
        // instead, the parent would be null here for USDT and QOV.
        EXPECT_EQ(info.GetCurrencyUnit().parent, unit->parent);
    }
}

TEST(FeeInfoTest, TravelsInAVariantAsACopy)
{
    FeeInfo info;
    info.SetCurrencyUnit(catalogue::Testnet()[3]);
    info.SetFundFee(uint256_t(42));
    const QVariant variant = QVariant::fromValue(info);
    // Changed after the variant was made: the copy must still hold 42.
    info.SetFundFee(uint256_t(7));
    const auto copy = variant.value<FeeInfo>();
    EXPECT_EQ(copy.GetFundFee(), 42);
    EXPECT_EQ(copy.GetCurrencyUnit().code, "USDT");
    // The copied unit still points to the catalogue's Ether entry, which its fee texts need for
    // the scale.
    EXPECT_EQ(copy.GetCurrencyUnit().parent, &catalogue::Testnet()[1]);
}

} // namespace fee_info_test
