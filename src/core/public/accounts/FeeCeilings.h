#pragma once

#include "common/Numbers.h"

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
// server could otherwise have most of a transfer paid as fee.
struct FeeCeilings {
    static constexpr std::uint64_t kBitcoinSatPerVbyte = 1000;
    static constexpr std::uint64_t kEtherMainGwei = 1000;
    static constexpr std::uint64_t kEtherTestGwei = 10000;

    // Satoshi per virtual byte.
    std::uint64_t bitcoinSatPerVbyte = kBitcoinSatPerVbyte;
    // Gwei (10^9 wei) per gas.
    std::uint64_t etherGwei = kEtherMainGwei;

    static FeeCeilings Defaults(bool testnet);
    // The configured ceilings ("common" / "max-fee-rate-sat-per-vbyte", "max-gas-price-gwei"),
    // the defaults where one is missing or zero.
    static FeeCeilings FromConfig(const config::Config& config, bool testnet);

    // The Bitcoin ceiling in satoshi per 1000 virtual bytes, the unit fee records carry.
    std::uint64_t BitcoinRatePerKilobyte() const;
    uint256_t EtherGasPriceWei() const;
};

// Throws FeeRefused with a text naming both numbers (in `unit`) when `rate` is above `ceiling`.
void RequireRateWithin(const uint256_t& rate, const uint256_t& ceiling, const char* unit);
// Throws FeeRefused when `fee` is more than half of `amount`, the value the transaction moves.
void RequireFeeWithinHalf(const uint256_t& fee, const uint256_t& amount);

} // namespace kalvren
