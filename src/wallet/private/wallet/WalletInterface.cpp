#include "wallet/WalletInterface.h"

namespace kalvren::wallet {

std::vector<core::api::Account*> WalletInterface::GetAccountsOfKind(core::chains::AccountKind kind) const
{
    std::vector<core::api::Account*> found;
    for (core::api::Account* account : GetAccounts()) {
        if (account->GetKind() == kind)
            found.push_back(account);
    }
    return found;
}

} // namespace kalvren::wallet
