#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

// One element of the block explorer's "txlist" answer: a transaction of an address, every
// member a text exactly as the explorer sends it (numbers in decimal, "0x" hex hashes).
namespace kalvren::etherscan::eth_history {

struct EthHistoryElement {
    std::string blockNumber;
    std::string blockHash;
    std::string timeStamp;
    std::string hash;
    std::string nonce;
    std::string transactionIndex;
    std::string from;
    std::string to;
    // Wei.
    std::string value;
    std::string gas;
    std::string gasPrice;
    std::string input;
    // The contract the transaction created; empty otherwise.
    std::string contractAddress;
    std::string cumulativeGasUsed;
    std::string isError;
    std::string txreceipt_status;
    std::string gasUsed;
    std::string confirmations;
};

bool operator==(const EthHistoryElement& left, const EthHistoryElement& right);

// Whether the transaction called approve(spender, amount) of a token: its input, "0x" optional
// and in either letter case, is the selector 095ea7b3 and two 32-byte words. An approval moves
// no token and no Ether; its sender pays gas.
bool IsTokenApproval(const EthHistoryElement& element);
// Whether the transaction called transfer(to, amount) of a token the registry knows, the way the
// wallet funds a token swap: sent to that token's contract with value "0", its input the
// transfer call data (erc20calls::ReadTransfer). Its Ether is the gas the transfer cost.
bool IsTokenTransfer(const EthHistoryElement& element);

// Every member under its key, always. The reader takes the keys present, each of which must
// hold a string (else the JSON library's type error 302); a non-object reads nothing.
void to_json(nlohmann::json& json, const EthHistoryElement& element);
void from_json(const nlohmann::json& json, EthHistoryElement& element);

} // namespace kalvren::etherscan::eth_history
