#include "ethereum/EtherHtlcContract.h"

#include "common/HexText.h"
#include "ethereum/HtlcTemplate.h"

namespace kalvren::ethereum {

const char EtherHtlcContractTemplate[]
    = "61012861000f6000396101286000f3361561007957602036141561004f57602060006000376020602160206000600060026048f17f "
      "%1 "
      "60215114166100ae575b7f696e76616c69645365637265740000000000000000000000000000000000000060005260206000fd5b4263 "
      "%2 "
      "106100eb577f746f6f4561726c7900000000000000000000000000000000000000000000000060005260206000fd5b7f72656465656d6564"
      "00000000000000000000000000000000000000000000000060206000a173 "
      "%3 "
      "ff5b7f726566756e64656400000000000000000000000000000000000000000000000060006000a173 "
      "%4 "
      "ff";

std::string FillEtherHtlcContract(const core::api::HtlcConstructionData& data)
{
    static const QString contractTemplate = QString::fromLatin1(EtherHtlcContractTemplate);
    return FillHtlcTemplate(contractTemplate,
        {
            { "secret_hash", data.secret_hash, 64 },
            { "lock_time", data.lock_time, 8 },
            { "redeem_address", data.redeem_address, 40 },
            { "refund_address", data.refund_address, 40 },
        });
}

bool ReadEtherHtlcContractTerms(const std::string& code, core::api::HtlcConstructionData& data)
{
    using Layout = EtherHtlcContractLayout;
    const std::string digits = common::WithoutHexPrefix(code);
    if (digits.size() != static_cast<std::size_t>(Layout::kCodeDigits))
        return false;
    const auto termAt = [&digits](int position, int length) {
        return QString::fromStdString(
            digits.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(length)));
    };
    core::api::HtlcConstructionData read = data;
    read.secret_hash = termAt(Layout::kSecretHashAt, 64);
    read.lock_time = termAt(Layout::kLockTimeAt, 8);
    read.redeem_address = termAt(Layout::kRedeemAddressAt, 40);
    read.refund_address = termAt(Layout::kRefundAddressAt, 40);
    // Everything around the terms must be the template's own code: a contract that differs
    // anywhere else may pay out on other terms than the ones read.
    try {
        if (FillEtherHtlcContract(read) != digits)
            return false;
    } catch (const std::runtime_error&) {
        return false;
    }
    data = read;
    return true;
}

} // namespace kalvren::ethereum
