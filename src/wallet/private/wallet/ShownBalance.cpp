#include "wallet/ShownBalance.h"

#include "wallet/AccountKinds.h"

namespace kalvren::wallet {

std::optional<float100_t> ShownBalance(const core::api::Balance& balance, core::chains::AccountKind kind)
{
    if (!kinds::IsKnown(kind))
        return std::nullopt;
    const auto pending = [&] { return std::optional<float100_t>(float100_t(balance.unconfirmed)); };
    return kinds::VisitKind(
        kind, [&] { return std::optional<float100_t>(float100_t(balance.confirmed) + float100_t(balance.unconfirmed)); },
        pending, pending);
}

} // namespace kalvren::wallet
