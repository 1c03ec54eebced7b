#include "swaps/ChainKind.h"

#include "currency/ChainTable.h"
#include "ethereum/TokenRegistry.h"

namespace kalvren::peertopeer {

ChainKind GetChainKind(const core::api::CurrencyUnit& unit)
{
    const core::chains::ChainFacts* chain = core::chains::FindChain(unit.code.toStdString());
    if (chain == nullptr)
        return ChainKind::None;
    switch (chain->account) {
    case core::chains::AccountKind::Bitcoin: return ChainKind::BitcoinLike;
    case core::chains::AccountKind::Ether: return ChainKind::EtherLike;
    case core::chains::AccountKind::Erc20:
        return ethereum::erc20::ContainsName(chain->code) ? ChainKind::Erc20Like : ChainKind::None;
    case core::chains::AccountKind::None: break;
    }
    return ChainKind::None;
}

} // namespace kalvren::peertopeer
