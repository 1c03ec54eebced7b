#pragma once

#include "bitcoin/OutPoint.h"
#include "bitcoin/Output.h"
#include "support/BcoinRegtest.h"
#include "support/RegtestKey.h"

#include <string>
#include <vector>

namespace kalvren::test {

// The miner of a bcoin regtest node: a fixed key that the node's blocks pay, whose mature
// coinbase outputs fund the wallets under test.
class RegtestMiner {
public:
    explicit RegtestMiner(BcoinRegtest& node, std::uint8_t keyFill = 0x61) : m_node(node), m_key(keyFill) {}

    // Activates segwit and matures the first coinbase outputs.
    void MineToMaturity();
    void Mine(int blocks);
    std::string Address() const { return m_key.WitnessAddress(); }

    // Pays the outputs from one mature coinbase output of the miner, the rest back to the miner
    // less a fee; the transaction's id once it is in the mempool (throws otherwise).
    std::string Pay(const std::vector<bitcoin::Output>& outputs);

private:
    BcoinRegtest& m_node;
    const RegtestKey m_key;
    std::vector<bitcoin::OutPoint> m_spent;
};

} // namespace kalvren::test
