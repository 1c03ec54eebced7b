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

namespace kalvren::orderservice {
namespace {

constexpr auto kClientJsonRpcVisitorLog = kalvren::log::OrderServiceClient;

// Reads the payload and hands it to the handler; a payload that does not read is dropped.
template <typename Payload, typename Handler> void Dispatch(const nlohmann::json& params, Handler handler)
{
    if (const auto payload = ReadPayload<Payload>(params, kClientJsonRpcVisitorLog))
        handler(*payload);
}

} // namespace

void ClientJsonRpcVisitor::Visit(const kalvren::core::jsonrpc::JsonRpcMessage&) {}

void ClientJsonRpcVisitor::Visit(const kalvren::core::jsonrpc::JsonRpcNotification& notification)
{
    const std::string& name = notification.Method();
    const nlohmann::json& params = notification.Params();
    if (name == method::kTransient) {
        Dispatch<transient_payload::TransientPayload>(
            params, [this](const auto& payload) { m_client.OnTransientPackageNotification(payload); });
    } else if (name == method::kSessionId) {
        Dispatch<session_id_payload::SessionIdPayload>(params, [](const auto&) {});
    } else if (name == method::kUpdate) {
        Dispatch<update_payload::UpdatePayload>(
            params, [this](const auto& payload) { m_client.OnUpdateNotification(payload); });
    } else if (name == method::kInitOrders) {
        Dispatch<orders_payload::OrdersPayload>(
            params, [this](const auto& payload) { m_client.OnInitOrdersNotification(payload); });
    } else {
        KLOG(kClientJsonRpcVisitorLog, kalvren::log::warning) << "Dropped unknown notification " << name;
    }
}

void ClientJsonRpcVisitor::Visit(const kalvren::core::jsonrpc::JsonRpcRequest& request)
{
    const std::string& name = request.Method();
    const nlohmann::json& params = request.Params();
    if (name == method::kClientData) {
        Dispatch<client_data_payload::ClientDataPayload>(
            params, [this](const auto& payload) { m_client.OnClientDataRequest(payload); });
    } else if (name == method::kOrderRequest) {
        Dispatch<order_request::OrderRequestPayload>(
            params, [this](const auto& payload) { m_client.OnOrderRequest(payload); });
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
    m_client.OnResponse(response.Id(), response.GetError().has_value());
}

} // namespace kalvren::orderservice
