#pragma once

#include "common/Numbers.h"

#include <string>

namespace kalvren::test {

class Ganache;

// Our own ERC20 token (tests/support/token/TestToken.sol: 6 decimals, symbol "USDT") deployed on
// a ganache node at the contract address the token registry gives for the test network's USDT,
// so the code under test finds it where it looks: that is where ganache's first account creates
// its first contract, so the token takes that account's nonce 0. Balances are written straight
// into the token's storage; transfers are ordinary transactions against it.
class TestToken {
public:
    static constexpr unsigned kDecimals = 6;

    // Deploys the token; `node` must outlive the token, and its first account must not have sent
    // anything yet. Throws std::runtime_error when the token does not land at its address.
    explicit TestToken(Ganache& node);

    // Another token with the same code at `address`, holding no balances yet: a token that is
    // not the registry's, for tests of what this one must not be mistaken for.
    TestToken CopyAt(const std::string& address) const;

    // "0x" and 40 lower-case hex digits.
    const std::string& Address() const { return m_address; }

    // Sets the holder's balance in base units, keeping the total supply the sum of balances.
    void SetBalance(const std::string& holder, const uint256_t& amount);
    // balanceOf(holder) as the node's latest state answers it.
    uint256_t BalanceOf(const std::string& holder);

    // "0x" and the call data of balanceOf(holder), of transfer(to, amount), and of
    // approve(spender, amount).
    static std::string BalanceOfCallData(const std::string& holder);
    static std::string TransferCallData(const std::string& to, const uint256_t& amount);
    static std::string ApproveCallData(const std::string& spender, const uint256_t& amount);

private:
    TestToken(Ganache& node, std::string address);

    uint256_t Call(const std::string& callData);
    void Store(const std::string& slot, const uint256_t& value);

    Ganache& m_node;
    const std::string m_address;
};

} // namespace kalvren::test
