#include "support/RegtestMiner.h"

#include "bitcoin/Codecs.h"
#include "bitcoin/Transaction.h"
#include "crypto/Hex.h"

#include <algorithm>
#include <stdexcept>

namespace kalvren::test {
namespace {

constexpr std::uint64_t kMinerFee = 10000;

} // namespace

void RegtestMiner::MineToMaturity()
{
    Mine(BcoinRegtest::kSegwitActivationBlocks);
    Mine(BcoinRegtest::kCoinbaseMaturity);
}

void RegtestMiner::Mine(int blocks) { m_node.GenerateToAddress(blocks, Address()); }

std::string RegtestMiner::Pay(const std::vector<bitcoin::Output>& outputs)
{
    using namespace bitcoin;
    std::uint64_t paid = 0;
    for (const auto& output : outputs)
        paid += output.GetValue();
    const int tip = m_node.GetBlockCount();
    for (const auto& coin : m_node.GetCoinsOfAddress(Address())) {
        const int height = coin["height"].get<int>();
        const OutPoint outPoint(*DecodeHash(coin["hash"].get<std::string>()), coin["index"].get<std::uint32_t>());
        const std::uint64_t value = coin["value"].get<std::uint64_t>();
        // The reward halves every 150 regtest blocks: a later coin may hold less than the payment.
        if (height < 0 || tip - height < BcoinRegtest::kCoinbaseMaturity || !coin["coinbase"].get<bool>()
            || value < paid + kMinerFee || std::find(m_spent.begin(), m_spent.end(), outPoint) != m_spent.end())
            continue;
        m_spent.push_back(outPoint);
        Transaction transaction(2, { Input(outPoint, Script(), Input::kFinalSequence) }, outputs, 0);
        transaction.AddOutput(Output(value - paid - kMinerFee, Script::PayWitnessKeyHash(m_key.hash)));
        const auto endorsement = CreateEndorsement(m_key.secret, Script::PayKeyHash(m_key.hash), transaction, 0,
            sighash::kAll, SignatureVersion::WitnessV0, value);
        if (!endorsement)
            throw std::runtime_error("the miner's payment was not signed");
        transaction.GetInputs()[0].SetWitness(Witness({ *endorsement, m_key.publicKey }));
        const std::string txid = EncodeHash(transaction.Hash());
        if (!m_node.SendRawTransaction(crypto::EncodeHex(transaction.Serialize()), txid))
            throw std::runtime_error("the node refused the miner's payment");
        return txid;
    }
    throw std::runtime_error("no mature coin of the miner holds the payment");
}

} // namespace kalvren::test
