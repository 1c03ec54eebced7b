#pragma once

#include "api/IService.h"
#include "swaps/Swap.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <set>
#include <string>

namespace kalvren::wallet {

// Tells the user of each claim of a swap whose fee was raised while it waited for a block, once:
// the swap's log entry that says so (swapprocessor::NoteRaisedFee), with the fee before and
// after, becomes a warning notice of the same words. Entries stamped before `since` (told by an
// earlier run) are not told again.
//
// One thread: the one it lives on.
class RaisedFeeNotices : public QObject {
    Q_OBJECT

public:
    explicit RaisedFeeNotices(QDateTime since, QObject* parent = nullptr);

    // Looks at the swap's log as the processor stored it.
    void OnSwapUpdated(const kalvren::peertopeer::Swap& swap);

signals:
    void Notification(kalvren::core::api::NotificationType type, const QString& text) const;

private:
    const QDateTime m_since;
    // The swaps and replacement hashes told, one text each.
    std::set<std::string> m_told;
};

} // namespace kalvren::wallet
