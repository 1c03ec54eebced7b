#include "support/WalletPeers.h"

#include "support/ChainScenes.h"
#include "support/Ganache.h"
#include "support/GanacheSigner.h"

namespace kalvren::test {

WalletPeers::WalletPeers(const Payments& payments)
    : m_bitcoin(std::make_unique<BitcoinRegtestStack>())
{
    m_bitcoin->Miner().MineToMaturity();
    m_bitcoin->ConnectElectrum();
    m_bitcoin->Fund(*m_bitcoin->MakeAccount(true), payments.satoshi);

    m_ethereum = std::make_unique<EthereumTestStack>();
    m_token = std::make_unique<TestToken>(m_ethereum->Node());
    m_etherAddress = m_ethereum->WalletEtherAddress();
    ChainScenes(m_ethereum->Node()).Send(Ganache::AccountAddress(9), m_etherAddress, payments.wei);
    GanacheSigner payer(m_ethereum->Node(), Ganache::AccountSecret(2));
    m_token->SetBalance(payer.Address(), 10 * payments.tokenUnits);
    payer.Call(m_token->Address(), TestToken::TransferCallData(m_etherAddress, payments.tokenUnits), 100000);
}

WalletPeers::~WalletPeers() = default;

nlohmann::json WalletPeers::Servers() const
{
    nlohmann::json servers;
    servers["bitcoin"]["node"]["address"] = m_bitcoin->Electrum().Address().toString().toStdString();
    servers["ethereum"]["node"]["address"] = m_ethereum->Node().Url();
    servers["ethereum"]["block-explorer"] = { { "address", m_ethereum->Explorer().Url() }, { "api-key", "KEY" } };
    return servers;
}

WalletSurroundings WalletPeers::RegtestSurroundings()
{
    WalletSurroundings surroundings;
    surroundings.bitcoinNetwork = BcoinRegtest::Network();
    surroundings.localChains = true;
    return surroundings;
}

} // namespace kalvren::test
