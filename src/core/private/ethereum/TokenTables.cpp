#include "ethereum/TokenTables.h"

#include "config/ConfiguredNet.h"
#include "utils/Utils.h"

namespace kalvren::ethereum::erc20::tables {

const TokenTable& Testnet()
{
    static const TokenTable table { { "USDT", kTestnetUsdtAddress } };
    return table;
}

const TokenTable& Mainnet()
{
    static const TokenTable table { { "USDT", "0xdac17f958d2ee523a2206206994597c13d831ec7" } };
    return table;
}

const TokenTable& Current()
{
    return config::IsTestnetConfigured() ? Testnet() : Mainnet();
}

std::optional<std::string> FindNameIn(const TokenTable& table, const std::string& address)
{
    if (address.empty())
        return std::nullopt;
    const std::string lowered = utils::StdStringToLower(address);
    for (const auto& [code, contract] : table) {
        if (contract == lowered)
            return code;
    }
    return std::nullopt;
}

} // namespace kalvren::ethereum::erc20::tables
