#include "wallet/PendingAnswers.h"

#include <gtest/gtest.h>

namespace pending_answers_test {

using kalvren::wallet::PendingAnswers;
using Admission = PendingAnswers::Admission;
using kalvren::peertopeer::protocol::OrderConfirm;

OrderConfirm Request(const std::string& messageId, const std::string& orderId)
{
    OrderConfirm request;
    request.set_message_id(messageId);
    request.set_order_id(orderId);
    return request;
}

const PendingAnswers::Clock::time_point kStart {};

// One peer asking again and again for one order keeps one check running, and the answer goes
// to its latest request; another peer, or another order, has a check of its own.
TEST(PendingAnswersTest, RepeatedRequestsOfOnePeerForOneOrderShareOneCheck)
{
    PendingAnswers answers;
    const auto first = answers.Admit("taker", Request("m1", "order-1"), kStart);
    ASSERT_EQ(first.admission, Admission::NewCheck);
    for (const char* messageId : { "m2", "m3" }) {
        const auto again = answers.Admit("taker", Request(messageId, "order-1"), kStart + std::chrono::seconds(1));
        EXPECT_EQ(again.admission, Admission::Joined);
        EXPECT_EQ(again.checkId, first.checkId);
    }
    EXPECT_EQ(answers.Admit("other", Request("m4", "order-1"), kStart).admission, Admission::NewCheck);
    EXPECT_EQ(answers.Admit("taker", Request("m5", "order-2"), kStart).admission, Admission::NewCheck);
    EXPECT_EQ(answers.Size(), 3u);

    const auto entry = answers.Take(first.checkId, kStart + std::chrono::seconds(2));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->peer, "taker");
    EXPECT_EQ(entry->request.message_id(), "m3");
    EXPECT_FALSE(answers.Take(first.checkId, kStart)) << "each check is answered once";
    // After its answer a new request starts a new check.
    EXPECT_EQ(answers.Admit("taker", Request("m6", "order-1"), kStart).admission, Admission::NewCheck);
}

TEST(PendingAnswersTest, AFullTableRefusesUntilAnEntryIsAnsweredOrExpires)
{
    PendingAnswers answers;
    QUuid oldest;
    for (std::size_t n = 0; n < PendingAnswers::kMaxEntries; ++n) {
        const auto admitted
            = answers.Admit("peer-" + QString::number(n), Request("m", "order"), kStart + std::chrono::seconds(n));
        ASSERT_EQ(admitted.admission, Admission::NewCheck);
        if (n == 0)
            oldest = admitted.checkId;
    }
    const auto refused = answers.Admit("late", Request("m", "order"), kStart + std::chrono::seconds(40));
    EXPECT_EQ(refused.admission, Admission::Refused);
    EXPECT_TRUE(refused.checkId.isNull());
    EXPECT_EQ(answers.Size(), PendingAnswers::kMaxEntries);
    // A repeated request still joins its check while the table is full.
    EXPECT_EQ(answers.Admit("peer-3", Request("m2", "order"), kStart + std::chrono::seconds(40)).admission,
        Admission::Joined);

    // The first entry's check never answered: a minute on, it is gone and a place is free.
    const auto later = kStart + PendingAnswers::kLifetime;
    EXPECT_EQ(answers.Admit("late", Request("m", "order"), later).admission, Admission::NewCheck);
    EXPECT_EQ(answers.Size(), PendingAnswers::kMaxEntries);
    EXPECT_FALSE(answers.Take(oldest, later)) << "the late answer of an expired check finds nothing";
    EXPECT_EQ(answers.Size(), PendingAnswers::kMaxEntries);
    EXPECT_FALSE(answers.Take(QUuid::createUuid(), later));
}

} // namespace pending_answers_test
