/*
 * Forwards each JSON-RPC post to a node from an HTTP handler, and can pause it at three points:
 * before a broadcast is forwarded, after a broadcast is answered, and after any request is
 * answered. Handlers pause by polling atomic switches every 20 ms, while the mutex guards the
 * match texts and the lists. The public methods flip those switches from the test's thread.
 */
#include "support/NodeRelay.h"

#include "support/HttpStandIn.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

namespace kalvren::test {

NodeRelay::NodeRelay(std::string nodeUrl)
    : m_nodeUrl(std::move(nodeUrl))
    , m_server(std::make_unique<HttpStandIn>())
{
    m_server->Server().Post("/", [this](const httplib::Request& request, httplib::Response& response) {
        httplib::Client node(m_nodeUrl);
        node.set_read_timeout(30, 0);
        // Parsing without exceptions: a body that is not JSON becomes a discarded value, counts as
        // no broadcast and is still forwarded unchanged.
        const auto call = nlohmann::json::parse(request.body, nullptr, false);
        const bool broadcast = call.is_object() && call.value("method", "") == "eth_sendRawTransaction";
        bool held = false;
        std::optional<int> turn;
        if (broadcast) {
            const auto params = call.value("params", nlohmann::json::array());
            std::string raw = !params.empty() && params[0].is_string() ? params[0].get<std::string>() : std::string();
            std::transform(raw.begin(), raw.end(), raw.begin(), [](unsigned char c) { return std::tolower(c); });
            const std::lock_guard<std::mutex> lock(m_mutex);
            // An empty text is found in any string, so without one every broadcast matches.
            held = raw.find(m_carrying) != std::string::npos;
            // Taken under the same lock that records the broadcast, so turn numbers follow the
            // order in m_broadcasts.
            if (m_holdBroadcasts && raw.find(m_heldCarrying) != std::string::npos)
                turn = m_nextTurn++;
            m_broadcasts.push_back(std::move(raw));
        }
        if (turn) {
            ++m_waiting;
            // Waits for both the switch and its turn. With turns 0, 1 and 2 waiting and m_turn at
            // 0, switching off frees turn 0 alone; once the node has replied, m_turn becomes 1 and
            // the next goes.
            while ((m_holdBroadcasts || m_turn != *turn) && !m_stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto reply = node.Post("/", request.body, "application/json");
        if (turn) {
            // Advanced before the reply is checked, so a failed forward does not block the
            // broadcasts behind it.
            ++m_turn;
            --m_waiting;
        }
        if (!reply) {
            response.status = 502;
            return;
        }
        if (held && m_hold) {
            ++m_held;
            while (m_hold && !m_stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --m_held;
        }
        if (m_holdAll) {
            const std::string method = call.is_object() ? call.value("method", "") : std::string();
            int release = 0;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                release = m_release;
                // The release count is stored with the method, so a later ReleaseHeldAnswers frees
                // this answer but not those held after it.
                m_heldMethods.emplace_back(release, method);
            }
            while (m_holdAll && m_release == release && !m_stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Equal pairs are interchangeable, so erasing the first match is enough when several
            // requests of one method wait.
            m_heldMethods.erase(std::find(m_heldMethods.begin(), m_heldMethods.end(), std::make_pair(release, method)));
        }
        response.status = reply->status;
        response.set_content(reply->body, "application/json");
    });
    m_server->Start();
}

NodeRelay::~NodeRelay()
{
    // Set before the server is destroyed: its destructor joins the serving thread, and handlers
    // still in a waiting loop would keep that from finishing.
    m_stopping = true;
    m_server.reset();
}

std::string NodeRelay::Url() const { return m_server->Url(); }

void NodeRelay::HoldIdleConnections(std::chrono::seconds wait) { m_server->HoldIdleConnections(wait); }

void NodeRelay::HoldBroadcastAnswers(bool hold, const std::string& carrying)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_carrying = carrying;
        std::transform(m_carrying.begin(), m_carrying.end(), m_carrying.begin(),
            [](unsigned char c) { return std::tolower(c); });
    }
    // Switched on after the text is in place, so no handler holds an answer by the new switch with
    // the old text.
    m_hold = hold;
}

void NodeRelay::HoldBroadcasts(bool hold, const std::string& carrying)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (hold) {
        m_heldCarrying = carrying;
        std::transform(m_heldCarrying.begin(), m_heldCarrying.end(), m_heldCarrying.begin(),
            [](unsigned char c) { return std::tolower(c); });
        // Turns start where the ones given out so far end.
        m_turn = m_nextTurn;
    }
    m_holdBroadcasts = hold;
}

void NodeRelay::HoldAllAnswers(bool hold) { m_holdAll = hold; }

void NodeRelay::ReleaseHeldAnswers()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_release;
}

std::vector<std::string> NodeRelay::HeldMethods() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> methods;
    for (const auto& [release, method] : m_heldMethods) {
        // An answer already released stays listed until its handler wakes and erases it, so such
        // leftovers are filtered out here.
        if (m_holdAll && release == m_release)
            methods.push_back(method);
    }
    return methods;
}

std::vector<std::string> NodeRelay::Broadcasts() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_broadcasts;
}

} // namespace kalvren::test
