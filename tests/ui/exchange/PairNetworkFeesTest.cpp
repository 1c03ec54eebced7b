/*
 * Checks the two fee labels shown for a pair of currencies, one for what the user spends and one
 * for what the user receives. A fixed set of fees for three currencies goes into
 * DescribePairNetworkFees() together with both units, and the short text and the full tool tip of
 * each label are compared as strings. The second test checks that the labels stay empty as long as
 * the fees of one side are unknown.
 */
#include "exchange/PairNetworkFees.h"

#include "currency/CurrencyCatalogue.h"

#include <gtest/gtest.h>

#include <map>

namespace pair_network_fees_test {

using kalvren::core::FeeInfo;
using kalvren::core::api::CurrencyUnit;
using kalvren::exchange::DescribePairNetworkFees;

const CurrencyUnit& Unit(const char* code)
{
    // The code must be one the catalogue knows, since the pointer it returns is dereferenced at
    // once.
    return *kalvren::core::GetCurrencyUnitFromCode(code);
}

// Distinct amounts per currency and kind, so that a wrong fee or side shows.
std::map<QString, FeeInfo> LatestFees()
{
    std::map<QString, FeeInfo> fees;
    const auto add = [&](const char* code, uint256_t deploy, uint256_t fund, uint256_t redeem) {
        FeeInfo info;
        info.SetCurrencyUnit(Unit(code));
        info.SetDeployFee(deploy);
        info.SetFundFee(fund);
        info.SetRedeemFee(redeem);
        fees[code] = info;
    };
    add("BTC", 0, 12345, 6789);
    add("ETH", 0, uint256_t("2000000000000000"), uint256_t("1234567890123"));
    // For USDT to ETH the sum is 3000000000000000 + 1000000000000000 + Ether's redeem of
    // 1234567890123 = 4001234567890123, which the tool tip gives in full as 0.004001234567890123
    // ETH and the text cuts to eight decimals.
    add("USDT", uint256_t("3000000000000000"), uint256_t("1000000000000000"), uint256_t("500000000000000"));
    return fees;
}

TEST(PairNetworkFeesTest, LabelsNameTheFeesOfEachSideInThePayingCurrency)
{
    const struct {
        const char* have;
        const char* get;
        const char* spendText;
        const char* spendTip;
        const char* receiveText;
        const char* receiveTip;
    } cases[] = {
        // Two chains: the own fund fee, the received side's redeem fee.
        { "BTC", "ETH", "0.00012345 BTC", "0.00012345 BTC", "0.00000123 ETH", "0.000001234567890123 ETH" },
        { "ETH", "BTC", "0.002 ETH", "0.002 ETH", "0.00006789 BTC", "0.00006789 BTC" },
        // A token received on another chain: its redeem is paid in Ether.
        { "BTC", "USDT", "0.00012345 BTC", "0.00012345 BTC", "0.0005 ETH", "0.0005 ETH" },
        // Both sides on one chain: deploy + fund of the Have side + redeem of the Get side, once.
        { "USDT", "ETH", "0.00400123 ETH", "0.004001234567890123 ETH", "", "" },
        { "ETH", "USDT", "0.0025 ETH", "0.0025 ETH", "", "" },
    };
    const auto fees = LatestFees();
    for (const auto& c : cases) {
        const auto labels = DescribePairNetworkFees(Unit(c.have), Unit(c.get), fees);
        const QString pair = QString("%1/%2").arg(c.have, c.get);
        EXPECT_EQ(labels.spend.text.toStdString(), c.spendText) << pair.toStdString();
        EXPECT_EQ(labels.spend.toolTip.toStdString(), c.spendTip) << pair.toStdString();
        EXPECT_EQ(labels.receive.text.toStdString(), c.receiveText) << pair.toStdString();
        EXPECT_EQ(labels.receive.toolTip.toStdString(), c.receiveTip) << pair.toStdString();
    }
}

TEST(PairNetworkFeesTest, NothingShowsUntilBothSidesHaveFees)
{
    auto fees = LatestFees();
    fees.erase("ETH");
    // Only the first entry spells out std::pair; the other braces take its type. USDT still has
    // its own fees here, so its case shows that one missing side is enough to empty both labels.
    for (const auto& [have, get] : { std::pair { "BTC", "ETH" }, { "ETH", "BTC" }, { "USDT", "ETH" } }) {
        const auto labels = DescribePairNetworkFees(Unit(have), Unit(get), fees);
        EXPECT_TRUE(labels.spend.text.isEmpty() && labels.spend.toolTip.isEmpty()) << have << get;
        EXPECT_TRUE(labels.receive.text.isEmpty() && labels.receive.toolTip.isEmpty()) << have << get;
    }
    EXPECT_TRUE(DescribePairNetworkFees(CurrencyUnit(), Unit("BTC"), LatestFees()).spend.text.isEmpty());
}

} // namespace pair_network_fees_test
