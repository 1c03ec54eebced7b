/*
 * Brings up a regtest node with its miner, puts an Electrum server and a connected observer over
 * it, and hands out accounts that share the observer and one worker pool. The constructor starts
 * just the node, miner and pool; ConnectElectrum or ConnectTo must run before MakeAccount, which
 * passes on the observer pointer as it stands then. Accounts borrow the observer and the pool, so
 * they must not outlive the stack.
 */
#include "support/BitcoinRegtestStack.h"

#include "bitcoin/Script.h"
#include "crypto/Hex.h"
#include "currency/CurrencyCatalogue.h"
#include "support/EventLoop.h"

#include <QStringList>

#include <algorithm>
#include <stdexcept>

namespace kalvren::test {

BitcoinRegtestStack::BitcoinRegtestStack()
    : m_node(std::make_unique<BcoinRegtest>())
    , m_miner(std::make_unique<RegtestMiner>(*m_node))
    , m_pool(std::make_unique<thread_pool>(4))
{
}

BitcoinRegtestStack::~BitcoinRegtestStack()
{
    // Jobs still in the pool may use the observer, and the observer talks to the server, so the
    // order is work first, then client, then server.
    m_pool->wait_until_idle();
    m_observer.reset();
    m_electrum.reset();
}

void BitcoinRegtestStack::ConnectElectrum(ElectrumServerMode mode, const QString& feeRate)
{
    m_electrum = std::make_unique<ElectrumServer>(*m_node, feeRate, mode);
    ConnectTo(m_electrum->Address());
}

void BitcoinRegtestStack::ConnectTo(const QUrl& server)
{
    m_configurator = std::make_unique<FixedConfigurator>(FixedConfigurator::WithBitcoinNode(server));
    m_observer = std::make_unique<electrum::ElectrumObserver>(m_configurator.get(), "bitcoin");
    // What the observer reported on the way, for the message of a connection that never came.
    QStringList reports;
    const QMetaObject::Connection reporting = QObject::connect(m_observer.get(),
        &electrum::ElectrumObserver::ConnectionNotification,
        [&reports](core::api::NotificationType, const QString& text) { reports << text; });
    m_observer->Start();
    const bool connected = SpinUntil(
        [this] { return m_observer->GetConnectionState() == core::api::INetworkService::ConnectionState::Connected; },
        kConnectWait);
    // The lambda refers to the local reports, so it must be cut off before this function returns
    // or throws, since the observer lives on.
    QObject::disconnect(reporting);
    if (!connected) {
        throw std::runtime_error("the Electrum observer did not connect to " + server.toString().toStdString()
            + " within " + std::to_string(kConnectWait.count()) + " s; it reported: " + reports.join(QStringLiteral("; ")).toStdString());
    }
}

std::unique_ptr<BitcoinAccount> BitcoinRegtestStack::MakeAccount(bool testnetKeys)
{
    return std::make_unique<BitcoinAccount>(*core::GetCurrencyUnitFromCode("BTC"), testnetKeys, BcoinRegtest::Network(),
        m_observer.get(), *m_pool, HeaderStore());
}

BitcoinAccount::HeaderStore BitcoinRegtestStack::HeaderStore()
{
    // The counter rises before it is used, so the first file is headers-1.bin and two accounts
    // never share one.
    return { bitcoin::HeaderRules::Regtest(), m_headerFolder.filePath(QStringLiteral("headers-%1.bin").arg(++m_headerFiles)) };
}

void BitcoinRegtestStack::Fund(const BitcoinAccount& account, std::uint64_t satoshi)
{
    Fund(account.GetHtlcCompatibleAddress(), satoshi);
}

void BitcoinRegtestStack::Fund(const std::string& keyHashHex, std::uint64_t satoshi)
{
    const auto keyHash = crypto::DecodeHex(keyHashHex);
    crypto::Hash160 hash;
    std::copy(keyHash.begin(), keyHash.end(), hash.begin());
    m_miner->Pay({ bitcoin::Output(satoshi, bitcoin::Script::PayWitnessKeyHash(hash)) });
    m_miner->Mine(1);
}

} // namespace kalvren::test
