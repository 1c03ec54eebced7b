#pragma once

#include "common/Abandonment.h"
#include "network/Error.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace kalvren::core {

// The bounds of a request's wait for its answer.
struct DeadlineBounds {
    // A server over a slow link or a proxy (Tor) often takes tens of seconds; less is no failure.
    std::chrono::milliseconds floor { 30000 };
    std::chrono::milliseconds ceiling { 120000 };
};

// How long a request waits for its answer on one link: as long as the link's measured round
// trips show it needs, within the bounds. The measure is smoothed as TCP smooths its own: a
// quarter of each new round trip and of its deviation goes into the running values, and the wait
// is four times the smoothed round trip plus four deviations. Safe to use from any thread.
class LinkDeadline {
public:
    // A ceiling below the floor is taken as the floor.
    explicit LinkDeadline(DeadlineBounds bounds = DeadlineBounds());

    // One answered request's round trip, from its sending to its answer.
    void Record(std::chrono::milliseconds roundTrip);
    // The wait for the next request's answer; the floor until a round trip was recorded.
    std::chrono::milliseconds Current() const;
    // The smoothed round trip; zero until one was recorded.
    std::chrono::milliseconds SmoothedRoundTrip() const;

private:
    const DeadlineBounds m_bounds;
    mutable std::mutex m_mutex;
    bool m_measured = false;
    double m_smoothedMs = 0;
    double m_deviationMs = 0;
};

// An answer that has not come after this long is a slow one: the user learns that the wallet
// waits for it rather than of a failure.
inline constexpr std::chrono::milliseconds kSlowAnswerAfter { 10000 };

// One request's exchange on a link, on the waiting caller's thread: `submit` sends it, and its
// answer is awaited within the link's deadline; `slow` is called once when none came within
// kSlowAnswerAfter, and the round trip of an answer is recorded. Returns the request's result;
// throws as Request::GetResult does. Work whose Abandonment mark was abandoned sends nothing and
// fails with Error 3 "abandoned", of kind Abandoned; a wait under way when it is abandoned fails
// so at once, and its answer, should one come, is dropped.
template <typename T, typename Request, typename Submit, typename Slow>
T ExchangeOnLink(LinkDeadline& link, Request& request, Submit submit, Slow slow)
{
    using std::chrono::milliseconds;
    const auto sent = std::chrono::steady_clock::now();
    const milliseconds deadline = link.Current();
    const common::Abandonment::Watch watch(
        [&request] { request.SetError(Error(Error::kNoAnswer, "abandoned", Error::Kind::Abandoned)); });
    if (watch.Refused())
        throw Error(Error::kNoAnswer, "abandoned", Error::Kind::Abandoned);
    submit();
    if (deadline > kSlowAnswerAfter && !request.AwaitAnswer(kSlowAnswerAfter))
        slow();
    const auto waited = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent);
    T result = request.GetResult(std::max(deadline - waited, milliseconds(0)));
    link.Record(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent));
    return result;
}

} // namespace kalvren::core
