#include "network/Together.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace together_test {

using kalvren::core::Attempt;
using kalvren::core::EachTogether;
using kalvren::core::Together;

// Each call names itself in what it throws, or answers its own number.
int Call(bool fails, int number)
{
    if (fails)
        throw std::runtime_error("call " + std::to_string(number));
    return number;
}

TEST(TogetherTest, AnswersInTheOrderOfTheCallsAndThrowsTheFirstFailureInThatOrder)
{
    const struct {
        bool firstFails;
        bool secondFails;
        bool thirdFails;
        const char* thrown;
    } rows[] = {
        { false, false, false, nullptr },
        { false, false, true, "call 3" },
        { false, true, true, "call 2" },
        { true, true, true, "call 1" },
        { true, false, false, "call 1" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.firstFails) + std::to_string(row.secondFails) + std::to_string(row.thirdFails));
        try {
            const auto [first, second, third] = Together([&] { return Call(row.firstFails, 1); },
                [&] { return Call(row.secondFails, 2); }, [&] { return Call(row.thirdFails, 3); });
            EXPECT_EQ(row.thrown, nullptr);
            EXPECT_EQ(first, 1);
            EXPECT_EQ(second, 2);
            EXPECT_EQ(third, 3);
        } catch (const std::runtime_error& error) {
            ASSERT_NE(row.thrown, nullptr) << error.what();
            EXPECT_EQ(std::string(error.what()), row.thrown);
        }
    }
}

// The calls run at once: the first answers only once the second has begun, which one after the
// other would never happen. A failure returns only after every call ended.
TEST(TogetherTest, TheCallsRunAtOnceAndAFailureWaitsForTheOthers)
{
    std::promise<void> secondBegan;
    const auto [first, second] = Together(
        [began = secondBegan.get_future()]() mutable {
            began.wait();
            return 1;
        },
        [&secondBegan] {
            secondBegan.set_value();
            return 2;
        });
    EXPECT_EQ(first + second, 3);

    std::promise<void> firstFailing;
    std::atomic<bool> secondEnded { false };
    EXPECT_THROW(Together(
                     [&firstFailing]() -> int {
                         firstFailing.set_value();
                         throw std::runtime_error("gone");
                     },
                     [began = firstFailing.get_future(), &secondEnded]() mutable {
                         began.wait();
                         secondEnded = true;
                         return 2;
                     }),
        std::runtime_error);
    EXPECT_TRUE(secondEnded);
}

// Abandoning the caller's work reaches the lookups it runs together: each runs under its mark.
TEST(TogetherTest, EachCallRunsUnderTheCallersMark)
{
    const auto mark = std::make_shared<kalvren::common::Abandonment>();
    const kalvren::common::Abandonment::Scope scope(mark);
    const auto ofThisThread = [] { return kalvren::common::Abandonment::OfThisThread(); };
    const auto [first, second] = Together(ofThisThread, ofThisThread);
    EXPECT_EQ(first, mark);
    EXPECT_EQ(second, mark);
    const std::vector<int> items { 1, 2, 3 };
    for (const auto& each : EachTogether(items, [&](int) { return ofThisThread(); }))
        EXPECT_EQ(each, mark);
}

// Every item is looked up, more than run at once among them, and the answers keep the list's
// order; the first failure in that order is thrown.
TEST(TogetherTest, EachTogetherAnswersInTheListsOrder)
{
    std::vector<int> items(kalvren::core::kMaxEachTogether * 2 + 3);
    std::iota(items.begin(), items.end(), 0);
    const std::vector<int> doubled = EachTogether(items, [](int item) { return 2 * item; });
    ASSERT_EQ(doubled.size(), items.size());
    for (std::size_t index = 0; index < items.size(); ++index)
        EXPECT_EQ(doubled[index], 2 * items[index]);
    try {
        EachTogether(items, [](int item) { return Call(item == 5 || item == 7, item); });
        ADD_FAILURE() << "a failed lookup is thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "call 5");
    }
    EXPECT_TRUE(EachTogether(std::vector<int>(), [](int item) { return item; }).empty());
}

TEST(TogetherTest, AnAttemptKeepsItsFailureUntilItsAnswerIsRead)
{
    const auto failed = Attempt([]() -> int { throw std::runtime_error("not found"); });
    EXPECT_THROW(failed.Get(), std::runtime_error);
    EXPECT_EQ(Attempt([] { return std::string("answer"); }).Get(), "answer");
}

} // namespace together_test
