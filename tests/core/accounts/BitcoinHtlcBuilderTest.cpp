#include "accounts/BitcoinHtlcBuilder.h"

#include "keys/KeyGenerator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// The HTLC spends built with no server: the estimate is a function the test hands in.
namespace bitcoin_htlc_builder_test {

using kalvren::BitcoinAccount;
using kalvren::BitcoinHtlcBuilder;
using kalvren::FeeRefused;
using kalvren::KeyGenerator;
using kalvren::SpendPostponed;
using HtlcType = BitcoinAccount::HtlcType;

constexpr std::uint64_t kValue = 100000; // satoshi, "0.001"
constexpr std::uint32_t kLockTime = 1600000000;
const std::string kScript = "6382012088a820" + std::string(64, 'a') + "8876a914" + std::string(40, 'b') + "6704"
    + "00105e5f" + "b17576a914" + std::string(40, 'c') + "6888ac";

// A claim re-priced at a fee of its owner's is built whatever the estimate says (one above the
// ceiling would postpone it), and only a spend priced by the estimate asks for it; the estimate
// above the ceiling, or a fee above half of the HTLC, postpones the spend.
TEST(BitcoinHtlcBuilderTest, AGivenFeeIsPaidAsItIsAndOnlyTheEstimateOrHalfTheValuePostpones)
{
    ASSERT_TRUE(KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x42)));
    const BitcoinHtlcBuilder builder("/84'/1'/0'/0/0", "tb");
    const struct {
        const char* what;
        HtlcType type;
        std::optional<std::uint64_t> fee;
        // Satoshi per 1000 virtual bytes; none: the estimate is above the ceiling.
        std::optional<std::uint64_t> rate;
        bool postponed;
        std::uint64_t paid; // 0: the estimate for the spend's size
    } rows[] = {
        { "a redeem at its own fee, the estimate above the ceiling", HtlcType::Redeem, 1500, std::nullopt, false, 1500 },
        { "a refund at its own fee, the estimate above the ceiling", HtlcType::Refund, 1500, std::nullopt, false, 1500 },
        { "a redeem at the estimate", HtlcType::Redeem, std::nullopt, 20000, false, 0 },
        { "a refund at the estimate", HtlcType::Refund, std::nullopt, 20000, false, 0 },
        { "the estimate above the ceiling", HtlcType::Redeem, std::nullopt, std::nullopt, true, 0 },
        { "its own fee above half the value", HtlcType::Refund, kValue / 2 + 1, 20000, true, 0 },
        { "the estimate's fee above half the value", HtlcType::Redeem, std::nullopt, 1'000'000, true, 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        int asked = 0;
        const auto estimate = [&] {
            ++asked;
            if (!row.rate)
                throw FeeRefused("above the ceiling");
            return *row.rate;
        };
        const auto build = [&] {
            return builder.Spend(row.type, std::string(64, 'd'), 1, kScript, "0.001", kLockTime, std::string(64, '5'),
                row.fee, estimate);
        };
        if (row.postponed) {
            EXPECT_THROW(build(), SpendPostponed);
            continue;
        }
        const BitcoinAccount::TransactionData spend = build();
        EXPECT_EQ(asked, row.fee ? 0 : 1);
        const std::uint64_t estimated = (spend.transaction.VirtualSize() * row.rate.value_or(0) + 999) / 1000;
        // The fee was settled with the longest signature, which the one made may fall short of.
        if (row.paid == 0) {
            EXPECT_GE(spend.fee, estimated);
            EXPECT_LE(spend.fee, estimated + row.rate.value_or(0) / 1000);
        } else {
            EXPECT_EQ(spend.fee, row.paid);
        }
        EXPECT_EQ(spend.total, kValue);
        EXPECT_EQ(spend.amount + spend.fee, kValue);
        ASSERT_EQ(spend.transaction.GetInputs().size(), 1u);
        // Replaceable, so that its owner can raise its fee; a refund counts from the lock time.
        EXPECT_EQ(spend.transaction.GetInputs()[0].GetSequence(), 0xfffffffdu);
        EXPECT_EQ(spend.transaction.GetLockTime(), row.type == HtlcType::Refund ? kLockTime : 0u);
    }
}

} // namespace bitcoin_htlc_builder_test
