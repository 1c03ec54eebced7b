/*
 * Checks the queue of swap messages: entries leave in the order they came, and the whole queue can
 * be compared and stored as JSON. Reading JSON can change an existing queue in place, so those
 * cases start from one with two entries and count what is left.
 */
#include "swaps/SwapMessageQueue.h"

#include "SwapSamples.h"

#include <gtest/gtest.h>

namespace swap_message_queue_test {

using kalvren::peertopeer::SwapMessageQueue;
using kalvren::test::QueueEntry;
using nlohmann::json;

SwapMessageQueue QueueOf(std::initializer_list<kalvren::peertopeer::protocol::MessageQueue> entries)
{
    SwapMessageQueue queue;
    for (const auto& entry : entries)
        queue.Enqueue(entry);
    return queue;
}

TEST(SwapMessageQueueTest, OldestFirst)
{
    SwapMessageQueue queue;
    EXPECT_EQ(queue.Size(), 0);
    EXPECT_TRUE(queue.IsEmpty());
    // With no entries there is none that may not be skipped, so an empty queue gives true.
    EXPECT_TRUE(queue.IsAllMaybeSkipped());

    queue = QueueOf({ QueueEntry("e1", 1, false), QueueEntry("e2", 2, true), QueueEntry("e3", 3, true) });
    EXPECT_EQ(queue.Dequeue().message_data().message_id(), "e1");
    EXPECT_EQ(queue.Size(), 2);
    EXPECT_EQ(queue.Head().message_data().message_id(), "e2");
    // The head now has a later timestamp than e3 and e4 but still leaves first: order follows
    // arrival, not time.
    queue.HeadMutable().set_timestamp(20);
    queue.Enqueue(QueueEntry("e4", 4, true));
    std::vector<std::string> order;
    while (!queue.IsEmpty())
        order.push_back(queue.Dequeue().message_data().message_id());
    EXPECT_EQ(order, (std::vector<std::string> { "e2", "e3", "e4" }));

    queue = QueueOf({ QueueEntry("e1", 1, true) });
    queue.Clear();
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(SwapMessageQueueTest, AllMaybeSkipped)
{
    struct Case {
        bool first, second, third, expected;
    };
    // One false flag at the front, middle or back is enough for false, so looking at the head
    // alone wouldn't do.
    for (const auto& c : { Case { true, false, true, false }, Case { true, true, true, true },
             Case { false, true, true, false }, Case { true, true, false, false } }) {
        const auto queue = QueueOf({ QueueEntry("a", 1, c.first), QueueEntry("b", 2, c.second), QueueEntry("c", 3, c.third) });
        EXPECT_EQ(queue.IsAllMaybeSkipped(), c.expected);
    }
}

TEST(SwapMessageQueueTest, EqualityCoversOrderAndTimestamps)
{
    const auto queue = QueueOf({ QueueEntry("a", 1, true), QueueEntry("b", 2, false) });
    EXPECT_TRUE(queue == QueueOf({ QueueEntry("a", 1, true), QueueEntry("b", 2, false) }));
    // Each of these three changes one thing: a timestamp, the order, the length.
    EXPECT_FALSE(queue == QueueOf({ QueueEntry("a", 2, true), QueueEntry("b", 2, false) }));
    EXPECT_FALSE(queue == QueueOf({ QueueEntry("b", 2, false), QueueEntry("a", 1, true) }));
    EXPECT_FALSE(queue == QueueOf({ QueueEntry("a", 1, true) }));
    EXPECT_TRUE(SwapMessageQueue() == SwapMessageQueue());
}

TEST(SwapMessageQueueTest, JsonForm)
{
    // An empty queue is written as an empty string, not left out.
    EXPECT_EQ(json(SwapMessageQueue()), json::parse(R"({"queue": ""})"));
    const auto queue = QueueOf({ QueueEntry("a", 1, true), QueueEntry("b", 2, false) });
    const json written = queue;
    EXPECT_TRUE(written.get<SwapMessageQueue>() == queue);
    EXPECT_TRUE(json::parse(R"({"queue": ""})").get<SwapMessageQueue>().IsEmpty());

    struct Case {
        const char* json;
        int sizeAfter; // read into a queue of two entries
    };
    // An absent queue or bytes that don't parse leave the two entries alone. Data that does parse
    // replaces them all, even when it holds nothing.
    const Case cases[] = {
        { "{}", 2 },
        { "[]", 2 },
        { "null", 2 },
        { R"({"queue": "!!!"})", 0 }, // no base64 characters: no bytes, an empty record
        { R"({"queue": "/w=="})", 2 }, // bytes that are no record
        { R"({"queue": "CgA="})", 1 }, // one empty entry
    };
    for (const auto& c : cases) {
        SwapMessageQueue target = queue;
        from_json(json::parse(c.json), target);
        EXPECT_EQ(target.Size(), c.sizeAfter) << c.json;
    }
    SwapMessageQueue target;
    // A value that isn't a string throws instead of being ignored.
    EXPECT_THROW(from_json(json::parse(R"({"queue": 5})"), target), json::type_error);
}

} // namespace swap_message_queue_test
