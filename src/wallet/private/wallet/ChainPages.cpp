#include "wallet/ChainPages.h"

#include "wallet/WalletAccount.h"

#include "accounts/Account.h"
#include "currency/ChainTable.h"

namespace kalvren::wallet {

QString PayingChainName(const core::api::CurrencyUnit& unit)
{
    const core::chains::ChainFacts* chain = core::chains::FindPayingChain(unit);
    return chain ? QString::fromStdString(chain->name) : unit.name;
}

QString ExplorerLink(const WalletAccount& handle, const QString& hash)
{
    const core::api::Account& account = handle.CoreAccount();
    const core::chains::ChainFacts* chain = core::chains::FindPayingChain(account.GetCurrencyUnit());
    if (!chain || account.IsLocalChain())
        return {};
    const std::string& pattern = chain->Forms(account.IsTestnet()).explorer_transaction_link;
    return pattern.empty() ? QString() : QString::fromStdString(pattern).arg(hash);
}

} // namespace kalvren::wallet
