#pragma once

#include "order-confirm.pb.h"

#include <QString>
#include <QUuid>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>

namespace kalvren::wallet {

// The takers' swap-ability requests for the user's own orders that wait for this wallet's
// check, by the id of that check. Any client of the order service may send such requests, so
// the table is bounded three ways: one peer's repeated requests for one order share the check
// already running (the answer then goes to the latest request), at most kMaxEntries checks
// wait at once, and an entry whose check has not answered within kLifetime is dropped (the
// taker gave up long before: it waits 30 seconds).
//
// A plain value; the accept handshake keeps it on its thread.
class PendingAnswers {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxEntries = 32;
    static constexpr std::chrono::seconds kLifetime { 60 };

    struct Entry {
        // The requester, as the peer-to-peer provider names it.
        QString peer;
        // The latest request of that peer for the order.
        peertopeer::protocol::OrderConfirm request;
        // When the check started.
        Clock::time_point since;
    };

    enum class Admission {
        // A new entry: start the check under the returned id.
        NewCheck,
        // A check for this peer and order runs already; its answer will go to this request.
        Joined,
        // The table is full: answer at once that the order cannot be swapped.
        Refused,
    };

    struct Admitted {
        Admission admission;
        // The check's id for NewCheck and Joined; null for Refused.
        QUuid checkId;
    };

    // Takes in `peer`'s request, after dropping the expired entries.
    Admitted Admit(const QString& peer, const peertopeer::protocol::OrderConfirm& request, Clock::time_point now);
    // Removes and returns the entry of the check `checkId`; nothing when there is none (an id
    // of someone else's check, or one that expired).
    std::optional<Entry> Take(const QUuid& checkId, Clock::time_point now);

    std::size_t Size() const { return m_entries.size(); }

private:
    void DropExpired(Clock::time_point now);

    std::map<QUuid, Entry> m_entries;
};

} // namespace kalvren::wallet
