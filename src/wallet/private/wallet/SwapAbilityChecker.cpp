#include "wallet/SwapAbilityChecker.h"

#include <QMetaType>

#include <utility>

namespace kalvren::wallet {

SwapAbilityChecker::SwapAbilityChecker(
    std::vector<core::api::CurrencyUnit> accounts, FundsSource funds, QObject* parent)
    : QObject(parent)
    , m_check(std::move(accounts), std::move(funds),
          [this](core::api::NotificationType type, const QString& text) { emit Notification(type, text); })
{
    qRegisterMetaType<core::api::NotificationType>("kalvren::core::api::NotificationType");
    m_threads.setMaxThreadCount(kMaxRunningChecks);
}

SwapAbilityChecker::~SwapAbilityChecker()
{
    m_threads.clear();
    m_threads.waitForDone();
}

void SwapAbilityChecker::CheckSwapAbility(Role role, const orderservice::order::Order& order, const QUuid& requestId)
{
    m_threads.start([this, role, order, requestId] { emit SwapAbilityChecked(m_check.Run(role, order), requestId); });
}

} // namespace kalvren::wallet
