#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kalvren::test {

// How long a local peer (a node, a server, a wallet's process) may take to give its first
// answer. A peer that is still starting has not failed: beside other builds and tests (load four
// times the cores) a ganache took more than 30 s to answer and a client core more than 15. This
// is a last resort that only ends a peer that hangs; a peer that dies is known at once.
inline constexpr std::chrono::minutes kPeerStartPatience { 5 };
// The same for Qt's waits (QProcess::waitForFinished) on what a start runs first: a key made, a
// certificate written.
inline constexpr int kPeerStartPatienceMs = static_cast<int>(std::chrono::milliseconds(kPeerStartPatience).count());

// How the wait for a peer's start ended.
enum class PeerStart {
    Answered,
    // The process ended before it answered.
    Ended,
    // It ran on without an answer for kPeerStartPatience.
    Overdue,
};

// Asks `answered` until it holds; between the questions, while `running` holds, `turn` waits a
// little (reads output, turns the event loop, or waits for the process's end). A peer that
// answered as it ended counts as answered. Thread: the caller's; returns no earlier than the
// first answer, the process's end or the patience's.
PeerStart AwaitPeerStart(
    const std::function<bool()>& answered, const std::function<bool()>& running, const std::function<void()>& turn);

// The message of a start that did not end in an answer (`outcome` Ended or Overdue): `name` and
// what happened, then `output` (the peer's last lines).
std::string PeerStartFailure(const std::string& name, PeerStart outcome, const std::string& output);

} // namespace kalvren::test
