#include "orderservice/ClientJsonRpcVisitor.h"

#include "jsonrpc/JsonRpcRequest.h"
#include "jsonrpc/JsonRpcResponse.h"
#include "orderservice/ClientDataPayload.h"
#include "orderservice/OrderRequestPayload.h"
#include "orderservice/OrderServiceClient.h"
#include "orderservice/OrdersPayload.h"
#include "orderservice/PayloadReader.h"
#include "orderservice/ProtocolMethods.h"
#include "orderservice/SessionIdPayload.h"
#include "orderservice/TransientPayload.h"
#include "orderservice/UpdatePayload.h"

#include <utility>

namespace kalvren::orderservice {
namespace {

constexpr auto kClientJsonRpcVisitorLog = kalvren::log::OrderServiceClient;

} // namespace

// Reads the payload and keeps the handler's call with it; a payload that does not read is dropped.
template <typename Payload, typename Handler> void ClientJsonRpcVisitor::Keep(const nlohmann::json& params, Handler handler)
{
    if (auto payload = ReadPayload<Payload>(params, kClientJsonRpcVisitorLog))
        m_action = [&client = m_client, handler, payload = std::move(*payload)] { handler(client, payload); };
}

std::function<void()> ClientJsonRpcVisitor::TakeAction()
{
    return std::exchange(m_action, {});
}

void ClientJsonRpcVisitor::Visit(const kalvren::core::jsonrpc::JsonRpcMessage&) {}

void ClientJsonRpcVisitor::Visit(const kalvren::core::jsonrpc::JsonRpcNotification& notification)
{
    const std::string& name = notification.Method();
    const nlohmann::json& params = notification.Params();
    if (name == method::kTransient) {
        Keep<transient_payload::TransientPayload>(
            params, [](OrderServiceClient& client, const auto& payload) { client.OnTransientPackageNotification(payload); });
    } else if (name == method::kSessionId) {
        Keep<session_id_payload::SessionIdPayload>(params, [](OrderServiceClient&, const auto&) {});
    } else if (name == method::kUpdate) {
        Keep<update_payload::UpdatePayload>(
            params, [](OrderServiceClient& client, const auto& payload) { client.OnUpdateNotification(payload); });
    } else if (name == method::kInitOrders) {
        Keep<orders_payload::OrdersPayload>(
            params, [](OrderServiceClient& client, const auto& payload) { client.OnInitOrdersNotification(payload); });
    } else {
        KLOG(kClientJsonRpcVisitorLog, kalvren::log::warning) << "Dropped unknown notification " << name;
    }
}

void ClientJsonRpcVisitor::Visit(const kalvren::core::jsonrpc::JsonRpcRequest& request)
{
    const std::string& name = request.Method();
    const nlohmann::json& params = request.Params();
    if (name == method::kClientData) {
        Keep<client_data_payload::ClientDataPayload>(
            params, [](OrderServiceClient& client, const auto& payload) { client.OnClientDataRequest(payload); });
    } else if (name == method::kOrderRequest) {
        Keep<order_request::OrderRequestPayload>(
            params, [](OrderServiceClient& client, const auto& payload) { client.OnOrderRequest(payload); });
    } else {
        KLOG(kClientJsonRpcVisitorLog, kalvren::log::warning) << "Dropped unknown request " << name;
    }
}

void ClientJsonRpcVisitor::Visit(const kalvren::core::jsonrpc::JsonRpcResponse& response)
{
    const QString id = response.Id().toString(QUuid::WithBraces);
    if (response.Result()) {
        KLOG(kClientJsonRpcVisitorLog, kalvren::log::verbose) << "Received answer to request #" << id;
    }
    if (response.GetError()) {
        KLOG(kClientJsonRpcVisitorLog, kalvren::log::verbose) << "Received error to request #" << id;
    }
    m_action = [&client = m_client, id = response.Id(), refused = response.GetError().has_value()] {
        client.OnResponse(id, refused);
    };
}

} // namespace kalvren::orderservice
