#include "wallet/ChainPages.h"

#include "wallet/AccountKinds.h"
#include "wallet/CoreAccounts.h"
#include "wallet/WalletAccount.h"

#include "currency/ChainTable.h"

#include <QRegularExpression>

namespace kalvren::wallet {

QString PayingChainName(const core::api::CurrencyUnit& unit)
{
    const core::chains::ChainFacts* chain = core::chains::FindPayingChain(unit);
    return chain ? QString::fromStdString(chain->name) : unit.name;
}

bool IsTransactionHash(const WalletAccount& account, const QString& hash)
{
    static const QRegularExpression bitcoinHash(QStringLiteral("^[0-9a-fA-F]{64}$"));
    static const QRegularExpression etherHash(QStringLiteral("^0x[0-9a-fA-F]{64}$"));
    const auto ether = [] { return &etherHash; };
    return kinds::VisitKind(account.GetKind(), [] { return &bitcoinHash; }, ether, ether)->match(hash).hasMatch();
}

QString ExplorerLink(const WalletAccount& handle, const QString& hash)
{
    const core::api::Account& account = CoreAccounts::Of(handle);
    const core::chains::ChainFacts* chain = core::chains::FindPayingChain(account.GetCurrencyUnit());
    if (!chain || account.IsLocalChain())
        return {};
    const std::string& pattern = chain->Forms(account.IsTestnet()).explorer_transaction_link;
    return pattern.empty() ? QString() : QString::fromStdString(pattern).arg(hash);
}

} // namespace kalvren::wallet
