#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kalvren::test {

class HttpStandIn;

// A loopback HTTP relay in front of a JSON-RPC node (ganache): every request goes on to the
// node and its answer comes back, unless a switch holds the answers to broadcasts. A held
// broadcast has reached the node; only the caller never hears of it: the answer lost between
// node and wallet. Serves until destroyed.
class NodeRelay {
public:
    // `nodeUrl`: "http://127.0.0.1:<port>".
    explicit NodeRelay(std::string nodeUrl);
    ~NodeRelay();
    NodeRelay(const NodeRelay&) = delete;
    NodeRelay& operator=(const NodeRelay&) = delete;

    // "http://127.0.0.1:<port>", the node address for the code under test.
    std::string Url() const;
    // See HttpStandIn::HoldIdleConnections.
    void HoldIdleConnections(std::chrono::seconds wait);

    // While on, the answers to "eth_sendRawTransaction" are kept back (until it is turned off);
    // with `carrying`, only those of raw transactions whose hex holds that text (hex digits
    // without "0x", in either case).
    void HoldBroadcastAnswers(bool hold, const std::string& carrying = std::string());
    // How many broadcasts have reached the node and wait for their answer to be let go.
    int HeldBroadcasts() const { return m_held; }
    // While on, broadcasts whose raw hex holds `carrying` (hex digits without "0x", either
    // case) wait at the relay and do not reach the node; turned off, they go on to the node one
    // at a time in the order they came, each once the node answered the one before. So a test
    // decides the order in which transactions that wait together reach the chain.
    void HoldBroadcasts(bool hold, const std::string& carrying = std::string());
    // How many broadcasts wait at the relay, or wait for their turn to go on.
    int WaitingBroadcasts() const { return m_waiting; }
    // While on, every answer the node gave waits at the relay until it is turned off: a test
    // sees which requests a client has under way at once.
    void HoldAllAnswers(bool hold);
    // Lets the answers that wait now go on, while those to come are still held.
    void ReleaseHeldAnswers();
    // The methods of the requests whose answers wait (see HoldAllAnswers), in the order their
    // answers came from the node.
    std::vector<std::string> HeldMethods() const;
    // The raw transaction (hex in lower case) of every "eth_sendRawTransaction" that came this
    // way, in the order they came.
    std::vector<std::string> Broadcasts() const;

private:
    const std::string m_nodeUrl;
    std::atomic<bool> m_hold { false };
    std::atomic<bool> m_holdAll { false };
    // Counts ReleaseHeldAnswers: an answer waits while it stays the one it was held under.
    std::atomic<int> m_release { 0 };
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_held { 0 };
    std::atomic<bool> m_holdBroadcasts { false };
    std::atomic<int> m_waiting { 0 };
    // Turns of the broadcasts held back: the next one given out, and the one that goes next.
    int m_nextTurn = 0;
    std::atomic<int> m_turn { 0 };
    std::string m_heldCarrying;
    mutable std::mutex m_mutex;
    std::string m_carrying;
    std::vector<std::string> m_broadcasts;
    // The methods of the answers held, each with the count of releases it was held under.
    std::vector<std::pair<int, std::string>> m_heldMethods;
    std::unique_ptr<HttpStandIn> m_server;
};

} // namespace kalvren::test
