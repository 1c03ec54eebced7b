#include "ethereum/Erc20HistoryElement.h"

#include "ethereum/ElementFields.h"

namespace kalvren::etherscan::erc20_history {
namespace {

const TextField<Erc20HistoryElement> kErc20HistoryFields[] = {
    { "blockNumber", &Erc20HistoryElement::blockNumber },
    { "timeStamp", &Erc20HistoryElement::timeStamp },
    { "hash", &Erc20HistoryElement::hash },
    { "nonce", &Erc20HistoryElement::nonce },
    { "blockHash", &Erc20HistoryElement::blockHash },
    { "from", &Erc20HistoryElement::from },
    { "contractAddress", &Erc20HistoryElement::contractAddress },
    { "to", &Erc20HistoryElement::to },
    { "value", &Erc20HistoryElement::value },
    { "tokenName", &Erc20HistoryElement::tokenName },
    { "tokenSymbol", &Erc20HistoryElement::tokenSymbol },
    { "tokenDecimal", &Erc20HistoryElement::tokenDecimal },
    { "transactionIndex", &Erc20HistoryElement::transactionIndex },
    { "gas", &Erc20HistoryElement::gas },
    { "gasPrice", &Erc20HistoryElement::gasPrice },
    { "gasUsed", &Erc20HistoryElement::gasUsed },
    { "cumulativeGasUsed", &Erc20HistoryElement::cumulativeGasUsed },
    { "input", &Erc20HistoryElement::input },
    { "confirmations", &Erc20HistoryElement::confirmations },
};

} // namespace

bool operator==(const Erc20HistoryElement& left, const Erc20HistoryElement& right)
{
    return EqualTextFields(left, right, kErc20HistoryFields);
}

void to_json(nlohmann::json& json, const Erc20HistoryElement& element)
{
    WriteTextFields(json, element, kErc20HistoryFields);
}

void from_json(const nlohmann::json& json, Erc20HistoryElement& element)
{
    ReadTextFields(json, element, kErc20HistoryFields);
}

} // namespace kalvren::etherscan::erc20_history
