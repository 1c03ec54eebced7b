#include "network/PendingRequests.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace pending_requests_test {

using kalvren::core::INetworkMessage;
using kalvren::core::PendingRequests;

class Request final : public INetworkMessage {
public:
    void ProcessResponse(const nlohmann::json&) override { }
};

TEST(PendingRequests, AnEntryLeavesWhenTakenWhenItsSenderStopsWaitingOrWhenItsRequestIsGone)
{
    PendingRequests table;
    const auto taken = std::make_shared<Request>();
    const auto abandoned = std::make_shared<Request>();
    auto destroyed = std::make_shared<Request>();
    const QUuid destroyedId = destroyed->GetId();
    table.Add(taken);
    table.Add(abandoned);
    table.Add(destroyed);
    EXPECT_EQ(table.Count(), 3u);

    EXPECT_EQ(table.Take(taken->GetId()), taken);
    EXPECT_EQ(table.Take(taken->GetId()), nullptr);

    {
        const PendingRequests::Entry waiting(table, abandoned->GetId());
    }
    EXPECT_EQ(table.Take(abandoned->GetId()), nullptr);

    destroyed.reset();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.Take(destroyedId), nullptr);
}

} // namespace pending_requests_test
