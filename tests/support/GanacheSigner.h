#pragma once

#include "accounts/aleth/Common.h"
#include "accounts/aleth/Keys.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kalvren::test {

class Ganache;

// Signs transactions of one key the way the wallet does (legacy, no chain id, the node's gas
// price) and has the node mine them, counting the nonce itself. For tests that drive contracts
// without an account.
class GanacheSigner {
public:
    // `node` must outlive the signer; `secretHex` is 64 hex digits.
    GanacheSigner(Ganache& node, const std::string& secretHex);

    // "0x" and 40 lower-case hex digits.
    std::string Address() const;

    // A call of `to` with hex call data ("0x" optional, may be empty); the transaction hash.
    std::string Call(const std::string& to, const std::string& callData, const dev::u256& gas,
        const dev::u256& value = 0);
    // A contract creation, given `value` wei; the transaction hash.
    std::string Create(const std::string& code, const dev::u256& gas, const dev::u256& value = 0);
    // The mined transaction's receipt, waited for; throws std::runtime_error when none comes.
    nlohmann::json Receipt(const std::string& hash);

private:
    std::string Send(bool creation, const std::string& to, const std::string& data, const dev::u256& gas,
        const dev::u256& value);

    Ganache& m_node;
    const dev::Secret m_secret;
};

} // namespace kalvren::test
