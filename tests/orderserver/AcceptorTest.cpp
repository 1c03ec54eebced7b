#include "orderserver/Acceptor.h"
#include "orderserver/RunLog.h"

#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/LoopbackConnections.h"

#include <QHostAddress>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

// Defined only where AddressSanitizer's runtime is linked in.
extern "C" void __asan_init() __attribute__((weak));

namespace acceptor_test {

bool SanitizersLinked()
{
    return __asan_init != nullptr;
}

using kalvren::orderservice::Acceptor;
using kalvren::test::LoopbackConnections;
using kalvren::test::SpinUntil;
using namespace std::chrono_literals;

// While it lives, the process can open no further descriptor: its soft limit is the lowest
// free descriptor number. Nothing may run the event loop meanwhile, which opens descriptors of
// its own.
class DescriptorCeiling {
public:
    DescriptorCeiling()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit ceiling = m_saved;
        ceiling.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &ceiling);
    }
    ~DescriptorCeiling() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    DescriptorCeiling(const DescriptorCeiling&) = delete;
    DescriptorCeiling& operator=(const DescriptorCeiling&) = delete;

private:
    rlimit m_saved {};
};

class AcceptorTest : public ::testing::Test {
protected:
    ~AcceptorTest() override
    {
        for (const int descriptor : m_taken)
            ::close(descriptor);
    }

    std::unique_ptr<Acceptor> Listen(std::size_t capacity)
    {
        auto acceptor = std::make_unique<Acceptor>(
            m_openSockets, capacity, [this](int descriptor) { m_taken.push_back(descriptor); }, m_runs);
        EXPECT_FALSE(acceptor->Listen(QHostAddress::LocalHost, 0));
        return acceptor;
    }

    QStringList Refusals() const
    {
        return m_log.Lines("orderserviceserver.log").filter("Connections refused");
    }

    kalvren::test::LogCapture m_log;
    kalvren::orderservice::RunLog m_runs { 60000 };
    std::atomic<std::size_t> m_openSockets { 0 };
    std::vector<int> m_taken;
};

TEST_F(AcceptorTest, WithoutDescriptorsWaitingConnectionsAreClosedAtOnceAndOneLineTellsOfIt)
{
    // The sanitizers' runtime opens a pipe to read the object of a checked member call: without
    // descriptors it takes every object for a bad one. The normal build runs this test.
    if (SanitizersLinked())
        GTEST_SKIP() << "needs descriptors the sanitizers' runtime would take";
    auto acceptor = Listen(100);
    // The log file is open before descriptors run out.
    KLOG(kalvren::log::OrderServiceServer, kalvren::log::warning) << "started";
    LoopbackConnections waiting;
    ASSERT_TRUE(waiting.Open(acceptor->Port(), 5));
    ASSERT_EQ(waiting.AwaitEstablished(10s), 5);
    {
        const DescriptorCeiling ceiling;
        acceptor->AcceptPending();
        // Still without descriptors: the burst goes on, and is not logged again.
        acceptor->AcceptPending();
    }
    EXPECT_TRUE(waiting.AllClosedByPeer());
    EXPECT_TRUE(m_taken.empty());
    ASSERT_EQ(Refusals().size(), 1);
    EXPECT_TRUE(Refusals().first().contains("no descriptor"));

    // Once descriptors are free, the paused acceptor takes connections again by itself.
    LoopbackConnections later;
    ASSERT_TRUE(later.Open(acceptor->Port(), 1));
    EXPECT_TRUE(SpinUntil([&] { return m_taken.size() == 1; }, 10s));
    EXPECT_EQ(m_openSockets, 1U);
    EXPECT_EQ(later.ClosedByPeer(), 0);
}

TEST_F(AcceptorTest, ConnectionsBeyondItsSocketsAreClosedAsTheyAreAccepted)
{
    auto acceptor = Listen(2);
    LoopbackConnections held;
    ASSERT_TRUE(held.Open(acceptor->Port(), 2));
    ASSERT_TRUE(SpinUntil([&] { return m_taken.size() == 2; }, 10s));

    LoopbackConnections beyond;
    ASSERT_TRUE(beyond.Open(acceptor->Port(), 3));
    EXPECT_TRUE(SpinUntil([&] { return beyond.AllClosedByPeer(); }, 10s));
    EXPECT_EQ(m_taken.size(), 2U);
    EXPECT_EQ(held.ClosedByPeer(), 0);
    ASSERT_EQ(Refusals().size(), 1);
    EXPECT_TRUE(Refusals().first().contains("2 sockets are open"));

    // A socket closed makes room again.
    ::close(m_taken.back());
    m_taken.pop_back();
    --m_openSockets;
    LoopbackConnections next;
    ASSERT_TRUE(next.Open(acceptor->Port(), 1));
    EXPECT_TRUE(SpinUntil([&] { return m_taken.size() == 2; }, 10s));
    EXPECT_EQ(next.ClosedByPeer(), 0);
}

} // namespace acceptor_test
