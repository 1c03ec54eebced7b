#pragma once

#include "common/Numbers.h"
#include "support/BitcoinRegtestStack.h"
#include "support/EthereumTestStack.h"
#include "support/TestToken.h"
#include "wallet/Wallet.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace kalvren::test {

// The chains of a wallet on real peers, on loopback: a bcoin regtest node behind the test
// Electrum server, and ganache behind the test explorer with the test token. Each address of the
// wallet the key generator holds has received one payment of each kind before any wallet is
// made: coins mined to its Bitcoin address, Ether from a node account and tokens transferred by
// another.
class WalletPeers {
public:
    struct Payments {
        std::uint64_t satoshi = 0;
        uint256_t wei = 0;
        std::uint64_t tokenUnits = 0;
    };

    explicit WalletPeers(const Payments& payments);
    ~WalletPeers();
    WalletPeers(const WalletPeers&) = delete;
    WalletPeers& operator=(const WalletPeers&) = delete;

    // The "servers" section of a configuration naming the Electrum server, the node and the
    // explorer; a test adds its order server.
    nlohmann::json Servers() const;
    // The Bitcoin account reads and shows the regtest node's address forms; every account is on a
    // local chain.
    static WalletSurroundings RegtestSurroundings();

    BitcoinRegtestStack& Bitcoin() { return *m_bitcoin; }
    EthereumTestStack& Ethereum() { return *m_ethereum; }
    // The wallet's Ether address, which holds its tokens too.
    const std::string& EtherAddress() const { return m_etherAddress; }

private:
    std::unique_ptr<BitcoinRegtestStack> m_bitcoin;
    std::unique_ptr<EthereumTestStack> m_ethereum;
    std::unique_ptr<TestToken> m_token;
    std::string m_etherAddress;
};

} // namespace kalvren::test
