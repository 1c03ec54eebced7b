#include "currency/Catalogues.h"

#include "config/ConfiguredNet.h"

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
    return config::IsTestnetConfigured() ? Testnet() : Mainnet();
}

} // namespace kalvren::core::catalogue
