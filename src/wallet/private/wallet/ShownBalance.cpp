#include "wallet/ShownBalance.h"

namespace kalvren::wallet {

std::optional<float100_t> ShownBalance(const core::api::Balance& balance, core::chains::AccountKind kind)
{
    switch (kind) {
    case core::chains::AccountKind::Bitcoin:
        return float100_t(balance.confirmed) + float100_t(balance.unconfirmed);
    case core::chains::AccountKind::Ether:
    case core::chains::AccountKind::Erc20:
        return float100_t(balance.unconfirmed);
    case core::chains::AccountKind::None:
        break;
    }
    return std::nullopt;
}

} // namespace kalvren::wallet
