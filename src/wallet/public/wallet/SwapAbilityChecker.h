#pragma once

#include "api/IService.h"
#include "orderservice/Order.h"
#include "wallet/SwapAbility.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <vector>

namespace kalvren::wallet {

// Runs SwapAbilityChecks in the background and answers each by SwapAbilityChecked with the
// caller's request id. The checks run on threads of the checker's own: a check waits for the
// accounts' tasks on the wallet's worker pool, and checks that other users can set off must
// never hold those workers.
//
// Both signals are emitted from the checker's threads; connect them queued (NotificationType
// and QUuid are registered by the constructor).
class SwapAbilityChecker : public QObject {
    Q_OBJECT

public:
    // At most this many checks run at once; later ones wait their turn.
    static constexpr int kMaxRunningChecks = 4;

    // The wallet passes its accounts' units and an AccountFundsReader over the same accounts,
    // which must outlive the checker.
    SwapAbilityChecker(std::vector<core::api::CurrencyUnit> accounts, FundsSource funds, QObject* parent = nullptr);
    // Checks not yet started are dropped unanswered; running ones are waited for.
    ~SwapAbilityChecker() override;

    // Starts one check of a swap of `order` in `role` and returns at once.
    void CheckSwapAbility(Role role, const orderservice::order::Order& order, const QUuid& requestId);

signals:
    void SwapAbilityChecked(bool available, const QUuid& request_id);
    // A warning for the user: a shortfall, or why a check failed.
    void Notification(kalvren::core::api::NotificationType type, const QString& text);

private:
    const SwapAbilityCheck m_check;
    QThreadPool m_threads;
};

} // namespace kalvren::wallet
