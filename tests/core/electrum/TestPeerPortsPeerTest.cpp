#include "support/BcoinRegtest.h"
#include "support/ElectrumServer.h"
#include "support/Ganache.h"
#include "support/LoopbackHttp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

// The test peers that must be told their port keep starting when another process takes that
// port first: a fresh start moves on to another port, a restart waits for its own.
namespace test_peer_ports_peer_test {

using kalvren::test::BcoinRegtest;
using kalvren::test::ElectrumServer;
using kalvren::test::FreeLoopbackPort;
using kalvren::test::Ganache;
using kalvren::test::GanacheOptions;
using namespace std::chrono_literals;

// A loopback port held by a listening socket of the test, as another test's peer would hold it.
// Release may come from another thread.
class HeldPort {
public:
    explicit HeldPort(quint16 port = 0)
        : m_socket(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_socket, 1) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot hold port " + std::to_string(port));
        m_port = ntohs(address.sin_port);
    }
    ~HeldPort() { Release(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    quint16 Port() const { return m_port; }
    void Release()
    {
        const int socket = m_socket.exchange(-1);
        if (socket >= 0)
            ::close(socket);
    }

private:
    std::atomic<int> m_socket;
    quint16 m_port = 0;
};

// Empty when the file cannot be read. Any process on the machine may end while its files under
// /proc are read; the read then fails ("No such process"), which is a process gone, not an error.
// (Read through an iterator, the failure was thrown and ended the test program.)
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::ostringstream content;
    if (!(content << file.rdbuf()))
        return {};
    return content.str();
}

// The state letter ("Z" once it ended) and parent id of process `pid`; empty when it is gone.
struct ProcessStatus {
    std::string state;
    std::string parent;
};

ProcessStatus StatusOf(const std::string& pid)
{
    const std::string stat = ReadAll("/proc/" + pid + "/stat");
    const auto nameEnd = stat.rfind(')');
    ProcessStatus status;
    if (nameEnd != std::string::npos)
        std::istringstream(stat.substr(nameEnd + 1)) >> status.state >> status.parent;
    return status;
}

bool Ended(const std::string& pid)
{
    const std::string state = StatusOf(pid).state;
    return state.empty() || state == "Z";
}

// The id of a running child of this process whose command line holds `marker`, or empty.
std::string RunningChild(const std::string& marker)
{
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || StatusOf(pid).parent != self || Ended(pid))
            continue;
        if (ReadAll(entry.path() / "cmdline").find(marker) != std::string::npos)
            return pid;
    }
    return {};
}

TEST(TestPeerPortsPeerTest, BcoinGivenATakenPortStartsOnTheNextOne)
{
    HeldPort held;
    int picks = 0;
    BcoinRegtest node([&] { return ++picks == 1 ? held.Port() : FreeLoopbackPort(); });

    EXPECT_EQ(picks, 2);
    EXPECT_NE(node.Port(), held.Port());
    EXPECT_EQ(node.GetBlockCount(), 0);
}

// Another socket holds `port` of a stopped peer until the peer's process (command line with
// `marker`) has been started on it and has ended, refused: `start` must then bring the peer back
// on that port, not fail at the first refusal.
void ExpectRestartWaitsForItsPort(quint16 port, const std::string& marker, const std::function<void()>& start)
{
    HeldPort held(port);
    std::atomic<bool> refused = false;
    std::thread releaser([&] {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::string refusedPid;
        while (std::chrono::steady_clock::now() < deadline) {
            if (refusedPid.empty()) {
                refusedPid = RunningChild(marker);
            } else if (Ended(refusedPid)) {
                refused = true;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        held.Release();
    });
    EXPECT_NO_THROW(start());
    releaser.join();
    EXPECT_TRUE(refused) << "no start was refused while the port was held";
}

TEST(TestPeerPortsPeerTest, ARestartedElectrumServerWaitsForItsPort)
{
    BcoinRegtest node;
    ElectrumServer electrum(node);
    const quint16 port = electrum.Port();
    electrum.Kill();

    ExpectRestartWaitsForItsPort(port, "electrum-server.js", [&] { electrum.Start(); });
    EXPECT_EQ(electrum.Address().port(), port);
}

TEST(TestPeerPortsPeerTest, ARestartedGanacheWaitsForItsPort)
{
    GanacheOptions sameServer;
    sameServer.port = Ganache().Port();

    std::unique_ptr<Ganache> node;
    ExpectRestartWaitsForItsPort(sameServer.port, "ganache", [&] { node = std::make_unique<Ganache>(sameServer); });
    ASSERT_TRUE(node);
    EXPECT_EQ(node->Port(), sameServer.port);
    EXPECT_EQ(node->Rpc("eth_chainId"), "0x539");
}

} // namespace test_peer_ports_peer_test
