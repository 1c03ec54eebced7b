#include "ethereum/EthInternalHistoryElement.h"

#include "ethereum/ElementFields.h"

namespace kalvren::etherscan::eth_internal_history {
namespace {

const TextField<EthInternalHistoryElement> kEthInternalHistoryFields[] = {
    { "blockNumber", &EthInternalHistoryElement::blockNumber },
    { "timeStamp", &EthInternalHistoryElement::timeStamp },
    { "hash", &EthInternalHistoryElement::hash },
    { "from", &EthInternalHistoryElement::from },
    { "to", &EthInternalHistoryElement::to },
    { "value", &EthInternalHistoryElement::value },
    { "contractAddress", &EthInternalHistoryElement::contractAddress },
    { "input", &EthInternalHistoryElement::input },
    { "type", &EthInternalHistoryElement::type },
    { "gas", &EthInternalHistoryElement::gas },
    { "gasUsed", &EthInternalHistoryElement::gasUsed },
    { "traceId", &EthInternalHistoryElement::traceId },
    { "isError", &EthInternalHistoryElement::isError },
    { "errCode", &EthInternalHistoryElement::errCode },
};

} // namespace

bool operator==(const EthInternalHistoryElement& left, const EthInternalHistoryElement& right)
{
    return EqualTextFields(left, right, kEthInternalHistoryFields);
}

void to_json(nlohmann::json& json, const EthInternalHistoryElement& element)
{
    WriteTextFields(json, element, kEthInternalHistoryFields);
}

void from_json(const nlohmann::json& json, EthInternalHistoryElement& element)
{
    ReadTextFields(json, element, kEthInternalHistoryFields);
}

} // namespace kalvren::etherscan::eth_internal_history
