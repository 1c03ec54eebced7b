#include "wallet/LastBalances.h"

#include "common/Log.h"
#include "database/KalvrenDatabase.h"
#include "wallet/ShownBalance.h"
#include "wallet/WalletAccount.h"

#include <exception>
#include <ios>

namespace kalvren::wallet {
namespace {

std::string CodeOf(const WalletAccount& account)
{
    return account.GetCurrencyUnit().code.toStdString();
}

} // namespace

LastBalances::LastBalances(const std::vector<WalletAccount*>& accounts, QObject* parent)
    : QObject(parent)
{
    std::map<std::string, std::string> texts;
    if (!core::database::KalvrenDatabase().GetLastBalances(texts)) {
        KLOG(log::Database, log::warning) << "The last known balances could not be read";
    }
    for (const auto& [code, text] : texts) {
        try {
            m_stored.emplace(code, float100_t(text));
        } catch (const std::exception&) {
            KLOG(log::Database, log::warning) << "The last known balance of " << code << " is no number: " << text;
        }
    }
    m_kept = std::move(texts);
    for (const WalletAccount* account : accounts) {
        connect(account, &WalletAccount::BalanceUpdated, this,
            [this, account](const core::api::Balance& balance) { Keep(*account, balance); }, Qt::DirectConnection);
    }
}

std::optional<float100_t> LastBalances::Stored(const WalletAccount& account) const
{
    const auto found = m_stored.find(CodeOf(account));
    return found == m_stored.end() ? std::nullopt : std::optional<float100_t>(found->second);
}

void LastBalances::Keep(const WalletAccount& account, const core::api::Balance& balance)
{
    const std::optional<float100_t> shown = ShownBalance(balance, account.GetKind());
    if (!shown)
        return;
    const std::string code = CodeOf(account);
    const std::string text = shown->str(0, std::ios_base::fixed);
    // Held across the write: two announcements of one account are kept in their order.
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::string& kept = m_kept[code];
    if (kept == text)
        return;
    if (core::database::KalvrenDatabase().StoreLastBalance(code, text))
        kept = text;
}

} // namespace kalvren::wallet
