#include "ethereum/EtherHtlcContract.h"

#include "common/HexText.h"

namespace kalvren::ethereum {

// The payout ends in a self-destruct to its payee, which first reverts with "nothingToPay"
// when the contract holds no ether: under today's rules a paid contract keeps its code.
const char EtherHtlcContractTemplate[]
    = "61015b61000f60003961015b6000f3361561007957602036141561004f57602060006000376020602160206000600060026048f17f "
      "%1 "
      "60215114166100ae575b7f696e76616c69645365637265740000000000000000000000000000000000000060005260206000fd5b4263 "
      "%2 "
      "106100ee577f746f6f4561726c7900000000000000000000000000000000000000000000000060005260206000fd5b7f72656465656d6564"
      "00000000000000000000000000000000000000000000000060206000a173 "
      "%3 "
      "61012a565b7f726566756e64656400000000000000000000000000000000000000000000000060006000a173 "
      "%4 "
      "5b47610159577f6e6f7468696e67546f506179000000000000000000000000000000000000000060005260206000fd5bff";

const char FirstEtherHtlcContractTemplate[]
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

namespace {

struct FormPlaces {
    HtlcForm form;
    const char* text;
    std::size_t codeDigits;
    std::size_t refundAddressAt;
};
constexpr FormPlaces kForms[] = {
    { HtlcForm::PaysOnce, EtherHtlcContractTemplate, EtherHtlcContractLayout::kCodeDigits,
        EtherHtlcContractLayout::kRefundAddressAt },
    { HtlcForm::First, FirstEtherHtlcContractTemplate, FirstEtherHtlcContractLayout::kCodeDigits,
        FirstEtherHtlcContractLayout::kRefundAddressAt },
};

// The terms and form of filled code, when it is one of the forms filled with hex terms.
std::optional<HtlcForm> ReadTerms(const std::string& digits, core::api::HtlcConstructionData& read)
{
    using Layout = EtherHtlcContractLayout;
    for (const FormPlaces& places : kForms) {
        if (digits.size() != places.codeDigits)
            continue;
        const auto termAt = [&digits](std::size_t position, std::size_t length) {
            return QString::fromStdString(digits.substr(position, length));
        };
        read.secret_hash = termAt(Layout::kSecretHashAt, 64);
        read.lock_time = termAt(Layout::kLockTimeAt, 8);
        read.redeem_address = termAt(Layout::kRedeemAddressAt, 40);
        read.refund_address = termAt(places.refundAddressAt, 40);
        // Everything around the terms must be the template's own code: a contract that differs
        // anywhere else may pay out on other terms than the ones read.
        try {
            if (FillEtherHtlcContract(read, places.form) == digits)
                return places.form;
        } catch (const std::runtime_error&) {
        }
    }
    return std::nullopt;
}

} // namespace

std::string FillEtherHtlcContract(const core::api::HtlcConstructionData& data, HtlcForm form)
{
    static const QString paysOnce = QString::fromLatin1(EtherHtlcContractTemplate);
    static const QString first = QString::fromLatin1(FirstEtherHtlcContractTemplate);
    return FillHtlcTemplate(form == HtlcForm::First ? first : paysOnce,
        {
            { "secret_hash", data.secret_hash, 64 },
            { "lock_time", data.lock_time, 8 },
            { "redeem_address", data.redeem_address, 40 },
            { "refund_address", data.refund_address, 40 },
        });
}

bool ReadEtherHtlcContractTerms(const std::string& code, core::api::HtlcConstructionData& data)
{
    core::api::HtlcConstructionData read = data;
    if (!ReadTerms(common::WithoutHexPrefix(code), read))
        return false;
    data = read;
    return true;
}

std::optional<HtlcForm> EtherHtlcFormOf(const std::string& code)
{
    core::api::HtlcConstructionData read;
    return ReadTerms(common::WithoutHexPrefix(code), read);
}

std::optional<HtlcForm> DeployedEtherHtlcFormOf(const std::string& runtimeCode)
{
    const std::string runtime = common::WithoutHexPrefix(runtimeCode);
    for (const FormPlaces& places : kForms) {
        const std::string creation(places.text, EtherHtlcContractLayout::kCreationDigits);
        if (EtherHtlcFormOf(creation + runtime) == places.form)
            return places.form;
    }
    return std::nullopt;
}

} // namespace kalvren::ethereum
