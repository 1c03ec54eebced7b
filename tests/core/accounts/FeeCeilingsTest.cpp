#include "accounts/FeeCeilings.h"

#include "config/Config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace fee_ceilings_test {

using kalvren::FeeCeilings;
using kalvren::FeeRefused;

TEST(FeeCeilingsTest, SettingsOverrideTheNetworksDefaults)
{
    const struct {
        const char* document;
        bool testnet;
        std::uint64_t satPerVbyte, gwei;
    } cases[] = {
        { R"({})", false, 1000, 1000 },
        { R"({})", true, 1000, 10000 },
        { R"({"common":{"max-fee-rate-sat-per-vbyte":25,"max-gas-price-gwei":300}})", true, 25, 300 },
        // Missing in effect: a zero ceiling would refuse every fee, a negative one is a mistake.
        { R"({"common":{"max-fee-rate-sat-per-vbyte":0,"max-gas-price-gwei":-5}})", false, 1000, 1000 },
        { R"({"common":{"max-fee-rate-sat-per-vbyte":"25","max-gas-price-gwei":null}})", true, 1000, 10000 },
    };
    for (const auto& c : cases) {
        const FeeCeilings ceilings = FeeCeilings::FromConfig(kalvren::config::Config(nlohmann::json::parse(c.document)), c.testnet);
        EXPECT_EQ(ceilings.bitcoinSatPerVbyte, c.satPerVbyte) << c.document;
        EXPECT_EQ(ceilings.etherGwei, c.gwei) << c.document;
    }
    const FeeCeilings defaults = FeeCeilings::Defaults(false);
    EXPECT_EQ(defaults.BitcoinRatePerKilobyte(), 1000000u);
    EXPECT_EQ(defaults.EtherGasPriceWei(), uint256_t("1000000000000"));
    const FeeCeilings unbounded { UINT64_MAX, 1 };
    EXPECT_EQ(unbounded.BitcoinRatePerKilobyte(), UINT64_MAX);
}

TEST(FeeCeilingsTest, AFeeAboveHalfOfTheAmountIsRefused)
{
    const struct {
        unsigned fee, amount;
        bool refused;
    } cases[] = { { 5, 10, false }, { 6, 10, true }, { 1, 3, false }, { 2, 3, true }, { 0, 0, false }, { 1, 0, true } };
    for (const auto& c : cases) {
        if (c.refused)
            EXPECT_THROW(kalvren::RequireFeeWithinHalf(c.fee, c.amount), FeeRefused) << c.fee << " of " << c.amount;
        else
            EXPECT_NO_THROW(kalvren::RequireFeeWithinHalf(c.fee, c.amount)) << c.fee << " of " << c.amount;
    }
    EXPECT_NO_THROW(kalvren::RequireRateWithin(7, 7, "sat"));
    EXPECT_THROW(kalvren::RequireRateWithin(8, 7, "sat"), FeeRefused);
}

} // namespace fee_ceilings_test
