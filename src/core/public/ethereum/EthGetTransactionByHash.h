#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kalvren::web3 {

// One transaction as the node describes it, its texts unchanged (quantities in "0x" hex). The
// members named after the node's keys; one the answer lacks stays empty, and so do blockHash,
// blockNumber and transactionIndex while the transaction is pending and `to` for a contract
// creation.
struct EthGetTransactionByHash {
    std::string blockHash;
    std::string blockNumber;
    std::string from;
    std::string gas;
    std::string gasPrice;
    std::string hash;
    std::string input;
    std::string nonce;
    std::string to;
    std::string transactionIndex;
    std::string value;
    std::string v;
    std::string r;
    std::string s;
};

// Reads the node's transaction object; other keys are ignored. A member that is not a text (a
// null one apart from the four that may be null) throws std::invalid_argument.
void from_json(const nlohmann::json& object, EthGetTransactionByHash& transaction);

} // namespace kalvren::web3
