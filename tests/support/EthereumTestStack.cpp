/*
 * Puts together a local Ethereum node, an explorer over it and a configuration naming both, then
 * makes observers on demand. MakeObserver has to come before StartObserver and Connected, which
 * use the observer without checking that there is one.
 */
#include "support/EthereumTestStack.h"

#include "accounts/EthereumAccount.h"
#include "currency/CurrencyCatalogue.h"
#include "support/EventLoop.h"

#include <QNetworkProxy>

namespace kalvren::test {

EthereumTestStack::EthereumTestStack(const GanacheOptions& options, std::chrono::milliseconds explorerSlowDelay)
    : m_node(options)
    , m_explorer(m_node.Url(), explorerSlowDelay)
    , m_configurator(FixedConfigurator::WithEthereum(m_node.Url(), m_explorer.Url(), "KEY"))
{
    // Keeps requests to loopback direct, whatever proxy the application has set.
    m_network.setProxy(QNetworkProxy::NoProxy);
}

EthereumTestStack::~EthereumTestStack() = default;

ethereum::EthereumObserverTiming EthereumTestStack::NodeTiming()
{
    ethereum::EthereumObserverTiming timing;
    timing.requestTimeout = std::chrono::seconds(60);
    return timing;
}

ethereum::EthereumObserver& EthereumTestStack::MakeObserver(
    const ethereum::EthereumObserverTiming& timing, const std::string& nodeUrl)
{
    // The old observer goes first because it was given a pointer to the configurator, which the
    // next line overwrites.
    m_observer.reset();
    m_configurator = FixedConfigurator::WithEthereum(nodeUrl.empty() ? m_node.Url() : nodeUrl, m_explorer.Url(), "KEY");
    m_observer = std::make_unique<ethereum::EthereumObserver>(&m_configurator, nullptr, timing);
    return *m_observer;
}

bool EthereumTestStack::StartObserver(std::chrono::milliseconds timeout)
{
    m_observer->Start();
    // The wait for the pool starts only after the connection, so by default the two can take 40 s
    // together.
    return SpinUntil([this] { return Connected(); }, timeout) && AwaitIdle(std::chrono::seconds(20));
}

bool EthereumTestStack::AwaitIdle(std::chrono::milliseconds timeout)
{
    return SpinUntil([this] { return m_pool.get_tasks_total() == 0; }, timeout);
}

std::string EthereumTestStack::WalletEtherAddress()
{
    // Uses a local observer that is never started, so this works before MakeObserver; the
    // temporary account is gone before that observer is.
    ethereum::EthereumObserver observer(&m_configurator);
    return EthereumAccount(*core::GetCurrencyUnitFromCode("ETH"), true, &observer, m_pool).GetAddress();
}

bool EthereumTestStack::Connected() const
{
    return m_observer->GetConnectionState() == core::api::INetworkService::ConnectionState::Connected;
}

} // namespace kalvren::test
