#include "support/NodeRelay.h"

#include "support/HttpStandIn.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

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
        const auto reply = node.Post("/", request.body, "application/json");
        if (!reply) {
            response.status = 502;
            return;
        }
        const auto call = nlohmann::json::parse(request.body, nullptr, false);
        const bool broadcast = call.is_object() && call.value("method", "") == "eth_sendRawTransaction";
        while (broadcast && m_hold && !m_stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

} // namespace kalvren::test
