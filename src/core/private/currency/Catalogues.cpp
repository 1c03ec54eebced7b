#include "currency/Catalogues.h"

#include "config/ConfiguredNet.h"
#include "currency/ChainTable.h"

namespace kalvren::core::catalogue {
namespace {

api::CurrencyUnit MakeUnit(const chains::ChainFacts& chain)
{
    api::CurrencyUnit unit;
    unit.name = QString::fromStdString(chain.name);
    unit.asset_name = QString::fromStdString(chain.code);
    unit.code = QString::fromStdString(chain.code);
    unit.decimals = chain.decimals;
    unit.scale = boost::multiprecision::pow(uint256_t(10), static_cast<unsigned>(chain.decimals));
    unit.unconfirmed_timeout_minutes = chain.unconfirmed_timeout_minutes;
    return unit;
}

// Built in place and never resized, so that the tokens' parent pointers stay valid for the
// whole run.
struct CatalogueStorage {
    Catalogue units;

    CatalogueStorage()
    {
        const auto& table = chains::Table();
        units.reserve(table.size());
        for (const auto& chain : table)
            units.push_back(MakeUnit(chain));
        // The catalogue holds the table's entries in the table's order.
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (const chains::ChainFacts* parent = chains::FindChain(table[i].parent_code))
                units[i].parent = &units[static_cast<std::size_t>(parent - table.data())];
        }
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
