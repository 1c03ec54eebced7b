#include "ethereum/TokenRegistry.h"

#include "ethereum/TokenTables.h"

namespace kalvren::ethereum::erc20 {

bool ContainsName(const std::string& code)
{
    return tables::Current().count(code) != 0;
}

std::optional<std::string> FindAddressByName(const std::string& code)
{
    const auto& table = tables::Current();
    const auto found = table.find(code);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> FindNameByAddress(const std::string& address)
{
    return tables::FindNameIn(tables::Current(), address);
}

} // namespace kalvren::ethereum::erc20
