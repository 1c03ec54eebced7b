#pragma once

#include "accounts/BitcoinAccount.h"
#include "api/HtlcConstructionData.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kalvren {

// The Bitcoin account's HTLC: its script, its address and the signed spends of it, by the key
// at the account's derivation path. Builds on the calling thread and asks the network nothing
// itself; any thread.
class BitcoinHtlcBuilder {
public:
    // `derivationPath` names the account's key, `bech32Prefix` its network's addresses.
    BitcoinHtlcBuilder(std::string derivationPath, std::string bech32Prefix);

    // The HTLC script as 194 lower-case hex digits. The texts come from the other party, so each
    // must be exactly of its form (64, 40, 8 and 40 lower-case hex digits) or
    // std::invalid_argument is thrown: any other text would make a script that locks the coins
    // for good. The lock time (least significant byte first) must lie between 500000000 and
    // 2^31 - 1: a block height or a negative script number could never be refunded.
    static std::string ContractCode(const core::api::HtlcConstructionData& data);
    // The version-0 P2WSH address of the script `script` (hex). Throws std::runtime_error when
    // no address can be made of it.
    std::string LocationAddress(const std::string& script) const;

    // A signed spend of the HTLC output `vout` of the funding transaction `txHash` (display
    // order) holding `amount` bitcoin, paying what the fee leaves to the account's own address.
    // `script` is the HTLC script's hex text ("0x" allowed), `secret` 64 hex digits for a
    // redeem; a refund carries `lockTime`. The spend signals that it may be replaced. It pays
    // `fee` satoshi when given, else what `estimatedRate()` (satoshi per 1000 virtual bytes,
    // asked first) asks for its size. `total` is the HTLC's value and `amount` + `fee` =
    // `total`. Throws std::runtime_error for data of no spend; an estimate that throws FeeRefused
    // (a rate above the ceiling) or a fee above half of the HTLC's value throws SpendPostponed:
    // the spend is to be tried again, never given up. Other exceptions of `estimatedRate` pass
    // through. No copy of the secret is left behind.
    BitcoinAccount::TransactionData Spend(BitcoinAccount::HtlcType type, const std::string& txHash, int vout,
        const std::string& script, const std::string& amount, std::uint32_t lockTime, const std::string& secret,
        std::optional<std::uint64_t> fee, const std::function<std::uint64_t()>& estimatedRate) const;

private:
    const std::string m_derivationPath;
    const std::string m_bech32Prefix;
};

} // namespace kalvren
