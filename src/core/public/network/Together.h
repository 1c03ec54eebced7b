#pragma once

#include "common/Abandonment.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <future>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kalvren::core {

// Runs `call` on a thread of its own under the Abandonment mark of the calling thread, so that
// abandoning the caller's work ends the waits of the lookups it runs there too.
template <typename Call> auto OnThreadOfItsOwn(Call&& call)
{
    return std::async(std::launch::async,
        [mark = common::Abandonment::OfThisThread(), call = std::forward<Call>(call)]() mutable {
            const common::Abandonment::Scope scope(std::move(mark));
            return call();
        });
}

// Runs lookups that do not depend on each other at once, each on a thread of its own under the
// caller's Abandonment mark, so that a slow link costs one round trip for all of them rather
// than one each. Returns their results in the order of the calls once every one ended. When any
// throws, the others are still waited for, then the failure of the first call in that order that
// failed is thrown on. For calls that block on the network from a worker thread; never on the
// main thread, where the answers arrive.
template <typename... Calls> auto Together(Calls&&... calls)
{
    std::tuple<std::future<std::invoke_result_t<Calls>>...> answers { OnThreadOfItsOwn(std::forward<Calls>(calls))... };
    // A braced list takes the answers in order; a future left unread still waits for its call.
    return std::apply(
        [](auto&... answer) { return std::tuple<std::invoke_result_t<Calls>...> { answer.get()... }; }, answers);
}

// The lookup of every item of a list, as Together runs them: at most kMaxEachTogether at once,
// so that a long list neither starts a thread per item nor floods the server. Results in the
// list's order; the first failure in that order is thrown once every started lookup ended.
constexpr std::size_t kMaxEachTogether = 16;
template <typename Item, typename Lookup> auto EachTogether(const std::vector<Item>& items, const Lookup& lookup)
{
    using Result = std::invoke_result_t<const Lookup&, const Item&>;
    std::vector<Result> results;
    results.reserve(items.size());
    for (std::size_t first = 0; first < items.size(); first += kMaxEachTogether) {
        std::vector<std::future<Result>> answers;
        const std::size_t end = std::min(items.size(), first + kMaxEachTogether);
        for (std::size_t index = first; index < end; ++index)
            answers.push_back(OnThreadOfItsOwn([&lookup, &item = items[index]] { return lookup(item); }));
        std::exception_ptr failure;
        for (auto& answer : answers) {
            try {
                results.push_back(answer.get());
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
    }
    return results;
}

// A lookup made ahead of the need for it (beside another, through Together): its answer, or its
// failure kept to be thrown only where the answer is used. A lookup whose answer turns out
// not to be needed then fails nothing.
template <typename T> class Attempted {
public:
    // Runs `call` at once; what it throws is kept.
    template <typename Call> Attempted(std::in_place_t, Call&& call)
    {
        try {
            m_value.emplace(std::forward<Call>(call)());
        } catch (...) {
            m_failure = std::current_exception();
        }
    }
    // The answer; throws what the lookup threw.
    const T& Get() const
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
        return *m_value;
    }

private:
    std::optional<T> m_value;
    std::exception_ptr m_failure;
};

template <typename Call> Attempted<std::invoke_result_t<Call>> Attempt(Call&& call)
{
    return Attempted<std::invoke_result_t<Call>>(std::in_place, std::forward<Call>(call));
}

// Together for a list: `call(item)` for every item at once, each on a thread of its own; their
// outcomes in the items' order once every one ended. Same use as Together.
template <typename Item, typename Call> auto TogetherEach(const std::vector<Item>& items, const Call& call)
{
    using Result = std::invoke_result_t<const Call&, const Item&>;
    std::vector<std::future<Attempted<Result>>> answers;
    answers.reserve(items.size());
    for (const Item& item : items)
        answers.push_back(std::async(std::launch::async, [&call, &item] { return Attempt([&] { return call(item); }); }));
    std::vector<Attempted<Result>> outcomes;
    outcomes.reserve(answers.size());
    for (auto& answer : answers)
        outcomes.push_back(answer.get());
    return outcomes;
}

} // namespace kalvren::core
