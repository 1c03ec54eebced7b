#pragma once

#include "common/Numbers.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kalvren::test {

class Ganache;

// Small contracts (creation code, "0x" hex) whose effects the explorer tests look for.
namespace contracts {
// Any call sends the contract's whole balance to the caller and removes the contract.
inline const std::string kPayout = "0x6002600c60003960026000f333ff";
// A call passes its value on to the address in the first word of its call data, whether that
// call succeeds or not.
inline const std::string kForwarder = "0x600f600c600039600f6000f36000600060006000346000355af100";
// Every call reverts.
inline const std::string kReverter = "0x6005600c60003960056000f360006000fd";
// A call with the words (to, amount) logs Transfer(caller, to, amount) as a token would,
// moving nothing; it answers no token metadata.
inline const std::string kTransferLogger = "0x6031600c60003960316000f3"
                                           "60203560005260003533"
                                           "7fddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef"
                                           "60206000a300";
} // namespace contracts

// Transactions sent from the test node's own (unlocked) accounts, each mined before it returns.
class ChainScenes {
public:
    explicit ChainScenes(Ganache& node)
        : m_node(node)
    {
    }

    // The transaction's hash; throws when the node refuses it.
    std::string Send(
        const std::string& from, const std::string& to, const uint256_t& value, const std::string& data = "0x");
    // The new contract's address.
    std::string Deploy(const std::string& from, const std::string& code, const uint256_t& value = 0);
    nlohmann::json Receipt(const std::string& hash);

    // The address or number as one 32-byte call-data word: 64 hex digits, no "0x".
    static std::string Word(const std::string& address);
    static std::string Word(const uint256_t& number);

private:
    Ganache& m_node;
};

} // namespace kalvren::test
