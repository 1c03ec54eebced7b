#include "support/NodeRelay.h"

#include "support/HttpStandIn.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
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
        const auto call = nlohmann::json::parse(request.body, nullptr, false);
        const bool broadcast = call.is_object() && call.value("method", "") == "eth_sendRawTransaction";
        bool held = false;
        if (broadcast) {
            const auto params = call.value("params", nlohmann::json::array());
            std::string raw = !params.empty() && params[0].is_string() ? params[0].get<std::string>() : std::string();
            std::transform(raw.begin(), raw.end(), raw.begin(), [](unsigned char c) { return std::tolower(c); });
            const std::lock_guard<std::mutex> lock(m_mutex);
            held = raw.find(m_carrying) != std::string::npos;
            m_broadcasts.push_back(std::move(raw));
        }
        const auto reply = node.Post("/", request.body, "application/json");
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
        response.status = reply->status;
        response.set_content(reply->body, "application/json");
    });
    m_server->Start();
}

NodeRelay::~NodeRelay()
{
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
    m_hold = hold;
}

std::vector<std::string> NodeRelay::Broadcasts() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_broadcasts;
}

} // namespace kalvren::test
