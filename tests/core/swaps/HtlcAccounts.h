#pragma once

#include "accounts/BitcoinAccount.h"
#include "accounts/ERC20Account.h"
#include "accounts/EthereumAccount.h"
#include "common/ThreadPool.h"
#include "currency/CurrencyCatalogue.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/TokenRegistry.h"
#include "support/FixedConfigurator.h"
#include "swaps/Swap.h"


#include <set>

namespace kalvren::test {

// The wallet's real BTC, ETH and USDT accounts, as far as a swap's handshake uses them: to
// build HTLC contracts. Nothing here reaches a network.
class HtlcAccounts {
public:
    // A builder that knows every account but those whose codes are `missing`.
    peertopeer::Swap::HtlcContractBuilder Builder(std::set<QString> missing = {}) const
    {
        return [this, missing](const QString& code, const core::api::HtlcConstructionData& data) -> std::optional<std::string> {
            for (const core::api::Account* account : { static_cast<const core::api::Account*>(&m_btc),
                     static_cast<const core::api::Account*>(&m_eth), static_cast<const core::api::Account*>(&m_usdt) }) {
                if (account->GetCurrencyUnit().code == code && !missing.count(code))
                    return account->GetHtlcContractCode(data);
            }
            return std::nullopt;
        };
    }

    const core::api::Account& Btc() const { return m_btc; }
    const core::api::Account& Eth() const { return m_eth; }

private:
    FixedConfigurator m_configurator = FixedConfigurator::WithEthereum("http://127.0.0.1:9");
    // Never started.
    ethereum::EthereumObserver m_observer { &m_configurator };
    thread_pool m_pool { 1 };
    BitcoinAccount m_btc { *core::GetCurrencyUnitFromCode("BTC"), true, nullptr, m_pool };
    EthereumAccount m_eth { *core::GetCurrencyUnitFromCode("ETH"), true, &m_observer, m_pool };
    ERC20Account m_usdt { *core::GetCurrencyUnitFromCode("USDT"), true, &m_observer,
        ethereum::erc20::FindAddressByName("USDT").value_or(""), m_pool };
};

} // namespace kalvren::test
