#include "ethereum/RequestContractAddressByHash.h"

#include "ethereum/ReceiptReading.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kalvren::web3 {
namespace {

bool IsAddressText(const std::string& text)
{
    return text.size() == 42 && text.compare(0, 2, "0x") == 0
        && std::all_of(text.begin() + 2, text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

} // namespace

RequestContractAddressByHash::RequestContractAddressByHash(const std::string& transactionHash)
    : Web3Request(QStringLiteral("eth_getTransactionReceipt"), { QString::fromStdString(transactionHash) })
{
}

std::string RequestContractAddressByHash::ReadResult(const nlohmann::json& result) const
{
    if (!ReadReceiptSucceeded(result))
        throw core::Error(4, "Transaction failed", core::Error::Kind::NoContract);
    const auto& address = result.at("contractAddress");
    if (address.is_null())
        throw core::Error(4, "No contract created", core::Error::Kind::NoContract);
    // The address receives the funds of the swap: a text of any other form is refused.
    if (!address.is_string() || !IsAddressText(address.get_ref<const std::string&>()))
        throw std::invalid_argument("contract address is not an address");
    return address.get<std::string>();
}

} // namespace kalvren::web3
