#include "swaps/ChainKind.h"

#include "ethereum/TokenRegistry.h"

namespace kalvren::peertopeer {

ChainKind GetChainKind(const core::api::CurrencyUnit& unit)
{
    const std::string code = unit.code.toStdString();
    if (code == "BTC")
        return ChainKind::BitcoinLike;
    if (code == "ETH")
        return ChainKind::EtherLike;
    if (ethereum::erc20::ContainsName(code))
        return ChainKind::Erc20Like;
    return ChainKind::None;
}

} // namespace kalvren::peertopeer
