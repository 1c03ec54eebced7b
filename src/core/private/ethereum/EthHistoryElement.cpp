#include "ethereum/EthHistoryElement.h"

#include "ethereum/ElementFields.h"
#include "ethereum/Erc20CallText.h"
#include "ethereum/TokenRegistry.h"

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

} // namespace

bool IsTokenApproval(const EthHistoryElement& element)
{
    return element.contractAddress.empty() && ethereum::erc20::IsApproveCall(element.input);
}

bool IsTokenTransfer(const EthHistoryElement& element)
{
    return element.value == "0" && element.contractAddress.empty()
        && ethereum::erc20::FindNameByAddress(element.to).has_value()
        && ethereum::erc20::IsTransferCall(element.input);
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
