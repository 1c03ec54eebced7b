#include "ethereum/TokenTables.h"

#include "config/ConfiguredNet.h"
#include "currency/ChainTable.h"
#include "utils/Utils.h"

namespace kalvren::ethereum::erc20::tables {
namespace {

// The chain table's tokens with a contract on the network.
TokenTable MakeTable(bool testnet)
{
    TokenTable table;
    for (const auto& chain : core::chains::Table()) {
        if (chain.account == core::chains::AccountKind::Erc20 && !chain.Forms(testnet).token_contract.empty())
            table.emplace(chain.code, chain.Forms(testnet).token_contract);
    }
    return table;
}

} // namespace

const TokenTable& Testnet()
{
    static const TokenTable table = MakeTable(true);
    return table;
}

const TokenTable& Mainnet()
{
    static const TokenTable table = MakeTable(false);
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
