#include "accounts/FeeCeilings.h"

#include "config/Config.h"

#include <limits>
#include <string>

namespace kalvren {
namespace {

constexpr std::uint64_t kWeiPerGwei = 1000000000;

std::uint64_t PositiveOr(std::optional<std::uint64_t> value, std::uint64_t fallback)
{
    return value && *value > 0 ? *value : fallback;
}

} // namespace

FeeCeilings FeeCeilings::Defaults(bool testnet)
{
    FeeCeilings ceilings;
    ceilings.etherGwei = testnet ? kEtherTestGwei : kEtherMainGwei;
    return ceilings;
}

FeeCeilings FeeCeilings::FromConfig(const config::Config& config, bool testnet)
{
    FeeCeilings ceilings = Defaults(testnet);
    ceilings.bitcoinSatPerVbyte = PositiveOr(config.GetMaxFeeRateSatPerVbyte(), ceilings.bitcoinSatPerVbyte);
    ceilings.etherGwei = PositiveOr(config.GetMaxGasPriceGwei(), ceilings.etherGwei);
    return ceilings;
}

std::uint64_t FeeCeilings::BitcoinRatePerKilobyte() const
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return bitcoinSatPerVbyte > kMax / 1000 ? kMax : bitcoinSatPerVbyte * 1000;
}

uint256_t FeeCeilings::EtherGasPriceWei() const { return uint256_t(etherGwei) * kWeiPerGwei; }

void RequireRateWithin(const uint256_t& rate, const uint256_t& ceiling, const char* unit)
{
    if (rate > ceiling)
        throw FeeRefused("fee rate " + rate.str() + " " + unit + " is above the ceiling of " + ceiling.str() + " "
            + unit);
}

void RequireFeeWithinHalf(const uint256_t& fee, const uint256_t& amount)
{
    if (fee > amount / 2)
        throw FeeRefused("fee " + fee.str() + " is more than half of the amount " + amount.str());
}

} // namespace kalvren
