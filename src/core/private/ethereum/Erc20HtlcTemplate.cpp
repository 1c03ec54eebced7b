#include "ethereum/Erc20HtlcTemplate.h"

#include "ethereum/HtlcTemplate.h"

#include <array>
#include <cctype>

namespace kalvren::ethereum {

// The payout calls the token's transfer(payee, amount) with all the gas there is and reverts
// with "transferFailed" unless the call succeeded and answered nothing or a 32-byte true; only
// then does the contract self-destruct to its payee.
const char ERC20HtlcContractTemplate[] =
    "6101bf61000f6000396101bf6000f3361561007957602036141561004f57602060006000376020602160206"
    "000600060026048f17f %1"
    " 60215114166100ae575b7f696e76616c696453656372657400000000000000000000000000000000000000"
    "60005260206000fd5b4263 %2"
    " 106100f1577f746f6f4561726c790000000000000000000000000000000000000000000000006000526020"
    "6000fd5b7f72656465656d656400000000000000000000000000000000000000000000000060206000a173 %3"
    " 602052610130565b7f726566756e6465640000000000000000000000000000000000000000000000006000"
    "6000a173 %4"
    " 6020525b63a9059cbb6000527f %5"
    " 604052602060606044601c600073 %6"
    " 5af13d15606051600114601f3d111617166101ba577f7472616e736665724661696c656400000000000000"
    "000000000000000000000060005260206000fd5b602051ff";

const char FirstERC20HtlcContractTemplate[] =
    "61018c61000f60003961018c6000f3361561007957602036141561004f5760206000600037602060216020"
    "6000600060026048f17f %1"
    " 60215114166100ae575b7f696e76616c69645365637265740000000000000000000000000000000000000"
    "060005260206000fd5b4263 %2"
    " 106100f1577f746f6f4561726c79000000000000000000000000000000000000000000000000600052602"
    "06000fd5b7f72656465656d656400000000000000000000000000000000000000000000000060206000a17"
    "3 %3"
    " 602052610134565b7f726566756e646564000000000000000000000000000000000000000000000000600"
    "06000a173 %4 602052610134565b63a9059cbb6000527f %5 604052602060606044601c600073 %6"
    " 620186a05a03f150602051ff";

namespace {

// The creation code ahead of the runtime code: it copies the runtime code out and returns it.
constexpr std::size_t kCreationLength = 30;

// Where each placeholder's digits lie in the filled code, and how many there are.
struct FieldPlace {
    std::size_t offset;
    std::size_t width;
};
struct TokenFormPlaces {
    HtlcForm form;
    const char* text;
    std::size_t filledLength;
    std::array<FieldPlace, 6> fields;
};
constexpr TokenFormPlaces kTokenForms[] = {
    { HtlcForm::PaysOnce, ERC20HtlcContractTemplate, 924,
        { { { 106, 64 }, { 278, 8 }, { 458, 40 }, { 592, 40 }, { 658, 64 }, { 750, 40 } } } },
    { HtlcForm::First, FirstERC20HtlcContractTemplate, 822,
        { { { 106, 64 }, { 278, 8 }, { 458, 40 }, { 592, 40 }, { 666, 64 }, { 758, 40 } } } },
};

bool IsHexOfWidth(std::string_view text, std::size_t width)
{
    if (text.size() != width)
        return false;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

std::string Fill(HtlcForm form, const QString& secretHash, const QString& lockTime, const QString& redeemAddress,
    const QString& refundAddress, const QString& amount, const QString& tokenAddress)
{
    static const QString paysOnce = QString::fromLatin1(ERC20HtlcContractTemplate);
    static const QString first = QString::fromLatin1(FirstERC20HtlcContractTemplate);
    return FillHtlcTemplate(form == HtlcForm::First ? first : paysOnce,
        { { "secret_hash", secretHash, 64 }, { "lock_time", lockTime, 8 }, { "redeem_address", redeemAddress, 40 },
            { "refund_address", refundAddress, 40 }, { "amount", amount, 64 }, { "token_address", tokenAddress, 40 } });
}

std::optional<Erc20HtlcTerms> ReadForm(const TokenFormPlaces& places, std::string_view code)
{
    if (code.size() != places.filledLength)
        return std::nullopt;
    std::array<std::string, 6> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i] = std::string(code.substr(places.fields[i].offset, places.fields[i].width));
        if (!IsHexOfWidth(fields[i], places.fields[i].width))
            return std::nullopt;
    }
    // Everything around the fields must be the template's own bytes.
    const auto text = [&](std::size_t i) { return QString::fromStdString(fields[i]); };
    if (Fill(places.form, text(0), text(1), text(2), text(3), text(4), text(5)) != code)
        return std::nullopt;
    Erc20HtlcTerms terms;
    terms.data = core::api::HtlcConstructionData(fields[3], fields[2], fields[1], fields[0], fields[4]);
    terms.tokenAddress = "0x" + fields[5];
    terms.form = places.form;
    return terms;
}

std::string_view WithoutPrefix(std::string_view code)
{
    if (code.rfind("0x", 0) == 0 || code.rfind("0X", 0) == 0)
        code.remove_prefix(2);
    return code;
}

} // namespace

std::string FillErc20HtlcTemplate(
    const core::api::HtlcConstructionData& data, const std::string& tokenAddress, HtlcForm form)
{
    const std::string token = tokenAddress.rfind("0x", 0) == 0 ? tokenAddress.substr(2) : tokenAddress;
    return Fill(form, data.secret_hash, data.lock_time, data.redeem_address, data.refund_address,
        data.amount.value(), QString::fromStdString(token));
}

std::optional<Erc20HtlcTerms> ReadErc20HtlcTerms(std::string_view code)
{
    code = WithoutPrefix(code);
    for (const TokenFormPlaces& places : kTokenForms) {
        if (auto terms = ReadForm(places, code))
            return terms;
    }
    return std::nullopt;
}

std::optional<Erc20HtlcTerms> ReadDeployedErc20HtlcTerms(std::string_view runtimeCode)
{
    runtimeCode = WithoutPrefix(runtimeCode);
    for (const TokenFormPlaces& places : kTokenForms) {
        std::string code(places.text, kCreationLength);
        code += runtimeCode;
        if (auto terms = ReadForm(places, code))
            return terms;
    }
    return std::nullopt;
}

} // namespace kalvren::ethereum
