/*
 * Works out the highest fee rates allowed for Bitcoin and Ether and throws FeeRefused when a rate
 * or fee exceeds its bound. FromConfig picks a chain for each family, then reads its ceiling from
 * the configuration or, failing that, from the chain table. The two conversion methods scale the
 * results to satoshi per kilobyte and to wei.
 */
#include "accounts/FeeCeilings.h"

#include "config/Config.h"

#include <limits>
#include <string>

namespace kalvren {
namespace {

constexpr std::uint64_t kWeiPerGwei = 1000000000;

std::uint64_t PositiveOr(std::optional<std::uint64_t> value, std::uint64_t fallback)
{
    // A configured zero counts as unset; taken literally it would refuse every nonzero rate.
    return value && *value > 0 ? *value : fallback;
}

} // namespace

FeeCeilings FeeCeilings::Defaults(bool testnet, const core::api::CurrencyUnit* own)
{
    return FromConfig(config::Config(), testnet, own);
}

FeeCeilings FeeCeilings::FromConfig(const config::Config& config, bool testnet, const core::api::CurrencyUnit* own)
{
    using core::chains::ChainFacts;
    using core::chains::ChainFamily;
    const ChainFacts* ownChain = own ? core::chains::FindPayingChain(*own) : nullptr;
    const auto chainOf = [ownChain](ChainFamily family) -> const ChainFacts* {
        // The currency's own chain goes before the table's first match, as chains of one family
        // may have different settings.
        if (ownChain && ownChain->family == family && ownChain->fee_ceiling.setting_key)
            return ownChain;
        for (const ChainFacts& chain : core::chains::Table()) {
            if (chain.family == family && chain.fee_ceiling.setting_key)
                return &chain;
        }
        return nullptr;
    };
    const auto read = [&config, testnet](const ChainFacts* chain, std::uint64_t& ceiling) {
        if (!chain)
            return;
        const auto& facts = chain->fee_ceiling;
        ceiling = PositiveOr(config.GetFeeCeiling(facts.setting_key), testnet ? facts.testnet : facts.mainnet);
    };
    FeeCeilings ceilings;
    read(chainOf(ChainFamily::Bitcoin), ceilings.bitcoinSatPerVbyte);
    read(chainOf(ChainFamily::Ether), ceilings.etherGwei);
    return ceilings;
}

std::uint64_t FeeCeilings::BitcoinRatePerKilobyte() const
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Saturates, because a wrapped product would come out as a far lower ceiling; 30 gives 30000.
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
    // The division rounds down: an amount of 5 admits a fee of 2 and refuses 3.
    if (fee > amount / 2)
        throw FeeRefused("fee " + fee.str() + " is more than half of the amount " + amount.str());
}

} // namespace kalvren
