#pragma once

#include "api/HtlcConstructionData.h"
#include "ethereum/HtlcTemplate.h"

#include <optional>
#include <string>

namespace kalvren::ethereum {

// The Ether HTLC's creation code in its two forms (see HtlcForm), with the placeholders %1
// secret hash (64 hex digits), %2 lock time (8, most significant first), %3 redeem address and
// %4 refund address (40 each, no "0x"). Both parties of a swap fill it from the same terms and
// compare the result, so not one character of either may change.
extern const char EtherHtlcContractTemplate[];
extern const char FirstEtherHtlcContractTemplate[];

// Hex digits of the filled code in the filled text, where each term stands.
struct EtherHtlcContractLayout {
    static constexpr int kCodeDigits = 724;
    // The creation code ahead of the runtime code the contract keeps (both forms).
    static constexpr int kCreationDigits = 30;
    static constexpr int kSecretHashAt = 106;
    static constexpr int kLockTimeAt = 278;
    static constexpr int kRedeemAddressAt = 458;
    static constexpr int kRefundAddressAt = 586;
};
struct FirstEtherHtlcContractLayout {
    static constexpr int kCodeDigits = 622;
    static constexpr int kRefundAddressAt = 580;
};

// The filled code, hex digits without "0x". The terms are checked first (see FillHtlcTemplate):
// a term of the wrong width or with other characters throws std::runtime_error and nothing is
// built. The amount is not part of the code.
std::string FillEtherHtlcContract(const core::api::HtlcConstructionData& data, HtlcForm form = HtlcForm::PaysOnce);

// Reads the four terms back out of filled code of either form (a leading "0x" or "0X" is
// dropped). False, and `data` untouched, unless the code is exactly a template filled with hex
// terms. The amount is left as it is.
bool ReadEtherHtlcContractTerms(const std::string& code, core::api::HtlcConstructionData& data);

// The form of filled creation code, or of the code a deployed contract holds (eth_getCode:
// the runtime part alone); nothing when it is neither form.
std::optional<HtlcForm> EtherHtlcFormOf(const std::string& code);
std::optional<HtlcForm> DeployedEtherHtlcFormOf(const std::string& runtimeCode);

} // namespace kalvren::ethereum
