#pragma once

#include "common/Numbers.h"
#include "currency/ChainTable.h"

#include <cstdint>
#include <stdexcept>

namespace kalvren::config {
class Config;
} // namespace kalvren::config

namespace kalvren {

// A fee the account will not pay: a fee rate or gas price above its ceiling, or a fee above half
// of what the transaction moves. Nothing was signed.
class FeeRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A redeem or refund refused for its fee. The step is not given up: it is to be tried again at a
// later pass, when the fee may have come down.
class SpendPostponed : public FeeRefused {
public:
    using FeeRefused::FeeRefused;
};

// The highest fee rate and gas price an account pays, whatever the network asks: a hostile
// server could otherwise have most of a transfer paid as fee. Each chain's ceiling, its setting
// and its defaults are entries of the chain table; a record holds one per chain family, and an
// account applies that of its own family.
struct FeeCeilings {
    static constexpr std::uint64_t kBitcoinSatPerVbyte = core::chains::kBitcoinFeeCeiling.mainnet;
    static constexpr std::uint64_t kEtherMainGwei = core::chains::kEtherFeeCeiling.mainnet;
    static constexpr std::uint64_t kEtherTestGwei = core::chains::kEtherFeeCeiling.testnet;

    // Satoshi per virtual byte.
    std::uint64_t bitcoinSatPerVbyte = kBitcoinSatPerVbyte;
    // Gwei (10^9 wei) per gas.
    std::uint64_t etherGwei = kEtherMainGwei;

    // Each family's ceiling from a chain of the table: `own`'s chain (a token's: its parent) for
    // its family, the family's first chain with a ceiling for the others. Configured ("common" /
    // the chain's setting key) where the setting is there and positive, else the network's
    // default.
    static FeeCeilings Defaults(bool testnet, const core::api::CurrencyUnit* own = nullptr);
    static FeeCeilings FromConfig(
        const config::Config& config, bool testnet, const core::api::CurrencyUnit* own = nullptr);

    // The Bitcoin ceiling in satoshi per 1000 virtual bytes, the unit fee records carry.
    std::uint64_t BitcoinRatePerKilobyte() const;
    uint256_t EtherGasPriceWei() const;
};

// Throws FeeRefused with a text naming both numbers (in `unit`) when `rate` is above `ceiling`.
void RequireRateWithin(const uint256_t& rate, const uint256_t& ceiling, const char* unit);
// Throws FeeRefused when `fee` is more than half of `amount`, the value the transaction moves.
void RequireFeeWithinHalf(const uint256_t& fee, const uint256_t& amount);

} // namespace kalvren
