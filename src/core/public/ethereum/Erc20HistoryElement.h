#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

// One element of the block explorer's "tokentx" answer: a token transfer, every member a
// text exactly as the explorer sends it. The token's name, symbol and decimals are whatever
// the token contract claims; only `contractAddress` identifies the token.
namespace kalvren::etherscan::erc20_history {

struct Erc20HistoryElement {
    std::string blockNumber;
    std::string timeStamp;
    std::string hash;
    std::string nonce;
    std::string blockHash;
    std::string from;
    std::string contractAddress;
    std::string to;
    // Token base units.
    std::string value;
    std::string tokenName;
    std::string tokenSymbol;
    std::string tokenDecimal;
    std::string transactionIndex;
    std::string gas;
    std::string gasPrice;
    std::string gasUsed;
    std::string cumulativeGasUsed;
    std::string input;
    std::string confirmations;
};

bool operator==(const Erc20HistoryElement& left, const Erc20HistoryElement& right);

// Every member under its key, always. The reader takes the keys present, each of which must
// hold a string (else the JSON library's type error 302); a non-object reads nothing.
void to_json(nlohmann::json& json, const Erc20HistoryElement& element);
void from_json(const nlohmann::json& json, Erc20HistoryElement& element);

} // namespace kalvren::etherscan::erc20_history
