#pragma once

#include "common/JsonReaderFwd.h"
#include "message-queue.pb.h"

#include <nlohmann/json_fwd.hpp>

namespace kalvren::peertopeer {

// A swap's outgoing peer messages that wait for the peer's confirmation, oldest first. Entries
// are added at the tail and removed at the head; only the head's time stamp is ever edited.
// No lock of its own: it is reached through its swap, under that swap's mutex.
class SwapMessageQueue {
public:
    const protocol::MessageQueueArray& GetData() const { return m_data; }
    protocol::MessageQueueArray& GetDataMutable() { return m_data; }

    int Size() const;
    bool IsEmpty() const;
    // Whether every entry may be dropped unconfirmed once the swap has finished (true when empty).
    bool IsAllMaybeSkipped() const;

    void Clear();
    void Enqueue(const protocol::MessageQueue& entry);
    // The head, removed. The queue must not be empty.
    protocol::MessageQueue Dequeue();
    // The queue must not be empty.
    const protocol::MessageQueue& Head() const;
    // For refreshing the head's time stamp on a resend. The queue must not be empty.
    protocol::MessageQueue& HeadMutable();

private:
    protocol::MessageQueueArray m_data;
};

// The same entries in the same order, byte for byte in their wire form.
bool operator==(const SwapMessageQueue& left, const SwapMessageQueue& right);

// Sets "queue" to the base64 text of the entries' wire form; other members of `json` stay.
void to_json(nlohmann::json& json, const SwapMessageQueue& queue);
// Replaces the entries with those of "queue" when it decodes; a text that does not decode is
// logged and leaves the queue as it was. Anything but an object with "queue" reads nothing; a
// "queue" that is not a string raises the JSON library's type error.
void from_json(const nlohmann::json& json, SwapMessageQueue& queue);
// The reading of from_json, leniently or strictly as `in` reads (see common::JsonReader).
void ReadJson(const common::JsonReader& in, SwapMessageQueue& queue);

} // namespace kalvren::peertopeer
