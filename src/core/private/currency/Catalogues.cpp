#include "currency/Catalogues.h"

#include "config/Config.h"
#include "config/KalvrenConfigurator.h"

#include <atomic>

namespace kalvren::core::catalogue {
namespace {

api::CurrencyUnit MakeUnit(const char* name, const char* code, std::int32_t decimals, std::int64_t timeoutMinutes)
{
    api::CurrencyUnit unit;
    unit.name = QString::fromUtf8(name);
    unit.asset_name = QString::fromUtf8(code);
    unit.code = QString::fromUtf8(code);
    unit.decimals = decimals;
    unit.scale = boost::multiprecision::pow(uint256_t(10), static_cast<unsigned>(decimals));
    unit.unconfirmed_timeout_minutes = timeoutMinutes;
    return unit;
}

// Built in place so that the tokens' parent pointers stay valid for the whole run.
struct CatalogueStorage {
    Catalogue units;

    CatalogueStorage()
        : units { MakeUnit("Bitcoin", "BTC", 8, 120), MakeUnit("Ethereum", "ETH", 18, 60),
            MakeUnit("QOV", "QOV", 18, 60), MakeUnit("Tether USD", "USDT", 6, 60) }
    {
        units[2].parent = &units[1];
        units[3].parent = &units[1];
    }
};

// Set once from the GUI thread before workers look currencies up; atomic so that a late
// first lookup from a worker is still well defined.
std::atomic<const Catalogue*> g_chosen { nullptr };

} // namespace

const Catalogue& Testnet()
{
    static const CatalogueStorage storage;
    return storage.units;
}

const Catalogue& Mainnet()
{
    static const CatalogueStorage storage;
    return storage.units;
}

const api::CurrencyUnit& NullUnit()
{
    static const api::CurrencyUnit unit;
    return unit;
}

const Catalogue& Current()
{
    if (const Catalogue* chosen = g_chosen.load(std::memory_order_acquire))
        return *chosen;
    config::KalvrenConfigurator configurator;
    config::Config config;
    if (!configurator.GetConfig(config))
        return Testnet();
    const Catalogue& chosen = config.IsTestnet() ? Testnet() : Mainnet();
    g_chosen.store(&chosen, std::memory_order_release);
    return chosen;
}

} // namespace kalvren::core::catalogue
