#include "ethereum/EthHistoryElement.h"

#include "ethereum/ElementFields.h"

#include "common/HexText.h"

#include <algorithm>
#include <cctype>

namespace kalvren::etherscan::eth_history {
namespace {

const TextField<EthHistoryElement> kEthHistoryFields[] = {
    { "blockNumber", &EthHistoryElement::blockNumber },
    { "blockHash", &EthHistoryElement::blockHash },
    { "timeStamp", &EthHistoryElement::timeStamp },
    { "hash", &EthHistoryElement::hash },
    { "nonce", &EthHistoryElement::nonce },
    { "transactionIndex", &EthHistoryElement::transactionIndex },
    { "from", &EthHistoryElement::from },
    { "to", &EthHistoryElement::to },
    { "value", &EthHistoryElement::value },
    { "gas", &EthHistoryElement::gas },
    { "gasPrice", &EthHistoryElement::gasPrice },
    { "input", &EthHistoryElement::input },
    { "contractAddress", &EthHistoryElement::contractAddress },
    { "cumulativeGasUsed", &EthHistoryElement::cumulativeGasUsed },
    { "isError", &EthHistoryElement::isError },
    { "txreceipt_status", &EthHistoryElement::txreceipt_status },
    { "gasUsed", &EthHistoryElement::gasUsed },
    { "confirmations", &EthHistoryElement::confirmations },
};

constexpr char kApproveSelector[] = "095ea7b3";
constexpr std::size_t kApproveDigits = 8 + 2 * 64;

} // namespace

bool IsTokenApproval(const EthHistoryElement& element)
{
    const std::string digits = common::WithoutHexPrefix(element.input);
    if (digits.size() != kApproveDigits || !element.contractAddress.empty())
        return false;
    const bool hex = std::all_of(
        digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    return hex && std::equal(digits.begin(), digits.begin() + 8, kApproveSelector, [](char digit, char selector) {
        return std::tolower(static_cast<unsigned char>(digit)) == selector;
    });
}

bool operator==(const EthHistoryElement& left, const EthHistoryElement& right)
{
    return EqualTextFields(left, right, kEthHistoryFields);
}

void to_json(nlohmann::json& json, const EthHistoryElement& element)
{
    WriteTextFields(json, element, kEthHistoryFields);
}

void from_json(const nlohmann::json& json, EthHistoryElement& element)
{
    ReadTextFields(json, element, kEthHistoryFields);
}

} // namespace kalvren::etherscan::eth_history
