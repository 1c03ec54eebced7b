// What the swaps read back from Ethereum contracts and calls: the terms of the Ether and the
// token HTLC from their code, and the recipient and amount of a token transfer from its call
// data. Only the exact shapes are read, without an exception, and what is read fills back to
// the same text.

#include "accounts/Erc20CallData.h"
#include "accounts/aleth/CommonData.h"
#include "ethereum/Erc20HtlcTemplate.h"
#include "ethereum/EtherHtlcContract.h"
#include "support/FuzzInput.h"

#include <QByteArray>

#include <cstdint>
#include <string>

namespace {

using kalvren::fuzz::Require;

std::string WithoutPrefix(const std::string& text)
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? text.substr(2) : text;
}

std::string Lower(const std::string& text) { return QByteArray::fromStdString(text).toLower().toStdString(); }

void ReadTransfer(const std::string& text)
{
    const auto call = kalvren::erc20calls::ReadTransfer(text);
    if (!call)
        return;
    const dev::bytes written = kalvren::erc20calls::Transfer(call->to, call->amount);
    Require(dev::toHex(written.begin(), written.end()) == Lower(WithoutPrefix(text)),
        "transfer call data that does not write back to itself");
}

void ReadHtlcTerms(const std::string& text)
{
    using namespace kalvren::ethereum;
    kalvren::core::api::HtlcConstructionData etherTerms;
    // Each form fills back to itself: code read as the first form is filled in the first form.
    if (ReadEtherHtlcContractTerms(text, etherTerms)) {
        const auto form = EtherHtlcFormOf(text);
        Require(form.has_value(), "Ether HTLC terms read from code of no form");
        Require(FillEtherHtlcContract(etherTerms, *form) == WithoutPrefix(text), "Ether HTLC terms that fill other code");
    }
    if (const auto tokenTerms = ReadErc20HtlcTerms(text))
        Require(FillErc20HtlcTemplate(tokenTerms->data, tokenTerms->tokenAddress, tokenTerms->form) == WithoutPrefix(text),
            "token HTLC terms that fill other code");
    (void)ReadDeployedErc20HtlcTerms(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = kalvren::fuzz::FuzzInput(data, size).Text();
    ReadTransfer(text);
    ReadHtlcTerms(text);
    return 0;
}
