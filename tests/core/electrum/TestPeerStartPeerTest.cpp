#include "support/Ganache.h"
#include "support/PeerStart.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

// A test peer that is still starting is waited for as long as its process runs; one that ended
// fails at once, with what it said, and not after the patience kept for one that hangs.
namespace test_peer_start_peer_test {

using kalvren::test::AwaitPeerStart;
using kalvren::test::Ganache;
using kalvren::test::GanacheOptions;
using kalvren::test::kPeerStartPatience;
using kalvren::test::PeerStart;
using kalvren::test::PeerStartFailure;
using namespace std::chrono_literals;

TEST(TestPeerStartPeerTest, APeerIsWaitedForWhileItRunsAndAnEndedOneIsToldApart)
{
    const struct {
        const char* name;
        const char* script;
        PeerStart outcome;
    } cases[] = {
        // Longer than an answer takes on an idle machine, as a loaded one makes it.
        { "answers after a pause", "sleep 2; echo ready; exec sleep 60", PeerStart::Answered },
        { "answers as it ends", "echo ready", PeerStart::Answered },
        { "ends without answering", "echo 'bad option' >&2; exit 3", PeerStart::Ended },
        { "is killed before answering", "kill -9 $$", PeerStart::Ended },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess peer;
        peer.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QString::fromLatin1(c.script) });
        ASSERT_TRUE(peer.waitForStarted());
        QByteArray output;
        const auto start = std::chrono::steady_clock::now();
        const PeerStart outcome = AwaitPeerStart(
            [&] {
                output += peer.readAllStandardOutput();
                return output.contains("ready\n");
            },
            [&] { return peer.state() != QProcess::NotRunning; }, [&] { peer.waitForReadyRead(50); });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kPeerStartPatience / 2);
        peer.kill();
        peer.waitForFinished();
    }
}

TEST(TestPeerStartPeerTest, ANodeThatEndsAtItsStartFailsAtOnceWithItsOutput)
{
    GanacheOptions broken;
    broken.hardfork = "no-such-fork";
    const auto start = std::chrono::steady_clock::now();
    try {
        Ganache node(broken);
        FAIL() << "a ganache with an unknown hardfork answered";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("ganache ended before it answered"), std::string::npos) << message;
        EXPECT_NE(message.find("no-such-fork"), std::string::npos) << message;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPeerStartPatience / 2);

    EXPECT_EQ(PeerStartFailure("anvil", PeerStart::Overdue, "last lines"),
        "anvil still gave no answer after 300 s of running: last lines");
}

} // namespace test_peer_start_peer_test
