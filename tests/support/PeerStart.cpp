/*
 * Waits for a test peer's first answer and words the failure when none comes. The caller's three
 * functions do the asking and the waiting; only the deadline is kept here.
 */
#include "support/PeerStart.h"

namespace kalvren::test {

PeerStart AwaitPeerStart(
    const std::function<bool()>& answered, const std::function<bool()>& running, const std::function<void()>& turn)
{
    const auto deadline = std::chrono::steady_clock::now() + kPeerStartPatience;
    while (!answered()) {
        // Its last words may have come with its end.
        if (!running())
            return answered() ? PeerStart::Answered : PeerStart::Ended;
        // Looked at only after answered() has failed again, so an answer given during the last
        // turn still counts. The wait can exceed the patience by one turn.
        if (std::chrono::steady_clock::now() > deadline)
            return PeerStart::Overdue;
        turn();
    }
    return PeerStart::Answered;
}

std::string PeerStartFailure(const std::string& name, PeerStart outcome, const std::string& output)
{
    switch (outcome) {
    case PeerStart::Answered: break;
    case PeerStart::Ended: return name + " ended before it answered: " + output;
    case PeerStart::Overdue:
        return name + " still gave no answer after "
            + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kPeerStartPatience).count())
            + " s of running: " + output;
    }
    return name + " answered";
}

} // namespace kalvren::test
