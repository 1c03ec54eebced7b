#pragma once

#include "network/INetworkMessage.h"

#include <QUuid>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kalvren::core {

// The requests a transport has sent and not yet matched with an answer, by id; safe to use
// from any thread. The table does not keep a request alive: an entry leaves it when its answer
// is taken, when its sender stops waiting (Entry) or when the request is destroyed.
class PendingRequests {
public:
    // Takes a request's entry out of the table when its sender stops waiting.
    class Entry {
    public:
        Entry(PendingRequests& table, const QUuid& id)
            : m_table(table)
            , m_id(id)
        {
        }
        ~Entry() { m_table.Remove(m_id); }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        PendingRequests& m_table;
        const QUuid m_id;
    };

    void Add(const std::shared_ptr<INetworkMessage>& request);
    void Remove(const QUuid& id);
    // Takes the entry with this id out of the table; null when no living request has that id.
    std::shared_ptr<INetworkMessage> Take(const QUuid& id);
    // Takes every entry out of the table; the living requests, in no particular order.
    std::vector<std::shared_ptr<INetworkMessage>> TakeAll();
    // Living requests in the table.
    std::size_t Count() const;

private:
    mutable std::mutex m_mutex;
    std::map<QUuid, std::weak_ptr<INetworkMessage>> m_requests;
};

} // namespace kalvren::core
