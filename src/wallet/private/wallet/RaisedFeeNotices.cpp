#include "wallet/RaisedFeeNotices.h"

#include "swapprocessor/ClaimNotes.h"

#include <utility>

namespace kalvren::wallet {

RaisedFeeNotices::RaisedFeeNotices(QDateTime since, QObject* parent)
    : QObject(parent), m_since(std::move(since))
{
}

void RaisedFeeNotices::OnSwapUpdated(const peertopeer::Swap& swap)
{
    for (const peertopeer::SwapLog& entry : swap.logs) {
        if (entry.GetTimestamp() < m_since || !swapprocessor::RaisedFeeOf(entry))
            continue;
        if (m_told.insert(swap.id + "/" + entry.GetLog().toStdString()).second)
            emit Notification(core::api::NotificationType::Warning, entry.GetLog());
    }
}

} // namespace kalvren::wallet
