#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

// One element of the block explorer's "txlistinternal" answer: a value transfer made by a
// contract, every member a text exactly as the explorer sends it.
namespace kalvren::etherscan::eth_internal_history {

struct EthInternalHistoryElement {
    std::string blockNumber;
    std::string timeStamp;
    std::string hash;
    std::string from;
    std::string to;
    // Wei.
    std::string value;
    std::string contractAddress;
    std::string input;
    std::string type;
    std::string gas;
    std::string gasUsed;
    std::string traceId;
    std::string isError;
    std::string errCode;
};

bool operator==(const EthInternalHistoryElement& left, const EthInternalHistoryElement& right);

// Every member under its key, always. The reader takes the keys present, each of which must
// hold a string (else the JSON library's type error 302); a non-object reads nothing.
void to_json(nlohmann::json& json, const EthInternalHistoryElement& element);
void from_json(const nlohmann::json& json, EthInternalHistoryElement& element);

} // namespace kalvren::etherscan::eth_internal_history
