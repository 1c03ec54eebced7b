#pragma once

#include "api/HtlcConstructionData.h"
#include "ethereum/HtlcTemplate.h"

#include <optional>
#include <string>
#include <string_view>

namespace kalvren::ethereum {

// The token HTLC's creation code in its two forms (see HtlcForm) with six placeholders, each set
// off by blanks: %1 secret hash, %2 lock time, %3 redeem address, %4 refund address, %5 token
// amount, %6 token contract. Both parties of a swap fill it with the same terms and compare the
// results byte for byte, so not one character of either may change.
extern const char ERC20HtlcContractTemplate[];
extern const char FirstERC20HtlcContractTemplate[];

// The filled code: 924 hex digits without "0x" (822 in the first form). The terms are checked before anything is filled
// (secret hash and amount 64 hex digits, lock time 8, addresses 40 without "0x"; the token
// address may carry "0x"), so a wrong width can never shift the contract's jumps; a bad one
// throws std::runtime_error "Invalid HTLC construction data: <term>", a missing amount
// std::bad_optional_access.
std::string FillErc20HtlcTemplate(const core::api::HtlcConstructionData& data, const std::string& tokenAddress,
    HtlcForm form = HtlcForm::PaysOnce);

// The terms, the token contract ("0x" and 40 digits) and the form read back from filled code
// (with or without "0x"); nothing unless the code is one of the forms filled with well-formed
// terms.
struct Erc20HtlcTerms {
    core::api::HtlcConstructionData data;
    std::string tokenAddress;
    HtlcForm form = HtlcForm::PaysOnce;
};
std::optional<Erc20HtlcTerms> ReadErc20HtlcTerms(std::string_view code);
// The same from the code a deployed contract holds (eth_getCode): the runtime part alone.
std::optional<Erc20HtlcTerms> ReadDeployedErc20HtlcTerms(std::string_view runtimeCode);

} // namespace kalvren::ethereum
