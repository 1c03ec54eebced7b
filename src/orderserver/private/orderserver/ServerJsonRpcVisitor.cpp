#include "orderserver/ServerJsonRpcVisitor.h"

#include "common/Log.h"
#include "jsonrpc/JsonRpcRequest.h"
#include "orderservice/PayloadReader.h"
#include "orderservice/ProtocolMethods.h"
#include "orderserver/OrderServiceServer.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kalvren::orderservice {
namespace {

constexpr auto kServerJsonRpcVisitorLog = log::OrderServiceServer;
using core::jsonrpc::JsonRpcError;
using Refusal = std::optional<JsonRpcError>;

// The client the params speak for; nothing unless they are an object with a text "client_id".
std::optional<QUuid> NamedClient(const nlohmann::json& params)
{
    if (!params.is_object())
        return std::nullopt;
    const auto member = params.find("client_id");
    if (member == params.end() || !member->is_string())
        return std::nullopt;
    return QUuid::fromString(QString::fromStdString(member->get<std::string>()));
}

// Reads the params whole, then runs the handler on them.
template <typename Payload, typename Handler> Refusal ReadAndRun(const nlohmann::json& params, Handler&& handler)
{
    const auto payload = ReadPayload<Payload>(params, kServerJsonRpcVisitorLog);
    if (!payload)
        return JsonRpcError(OrderServiceServer::kInvalidParams, "Invalid params");
    return handler(*payload);
}

} // namespace

void ServerJsonRpcVisitor::Visit(const core::jsonrpc::JsonRpcMessage&) { }

void ServerJsonRpcVisitor::Visit(const core::jsonrpc::JsonRpcResponse&) { }

void ServerJsonRpcVisitor::Visit(const core::jsonrpc::JsonRpcRequest& request)
{
    const std::string& method = request.Method();
    const nlohmann::json& params = request.Params();
    const auto named = NamedClient(params);
    Refusal refusal;
    if (!named) {
        refusal = JsonRpcError(OrderServiceServer::kInvalidParams, "Invalid params: no \"client_id\" text");
    } else if (*named != m_sender) {
        KLOG(kServerJsonRpcVisitorLog, log::warning) << "Refused " << method << " from " << m_sender.toString() << ": it names "
                                 << named->toString();
        refusal = JsonRpcError(OrderServiceServer::kNotPermitted, "\"client_id\" is not the sender's");
    } else {
        refusal = Dispatch(method, params);
    }
    if (refusal) {
        KLOG(kServerJsonRpcVisitorLog, log::info) << "Refused " << method << " from " << m_sender.toString() << ": "
                              << refusal->Message();
    }
    m_server.Respond(m_connection, request, refusal);
}

std::optional<core::jsonrpc::JsonRpcError> ServerJsonRpcVisitor::Dispatch(
    const std::string& method, const nlohmann::json& params)
{
    OrderServiceServer& server = m_server;
    const QUuid& sender = m_sender;
    const quint64 connection = m_connection;
    if (method == method::kAddOrders) {
        const auto orders = params.find("orders");
        if (orders != params.end() && orders->is_array()) {
            if (auto refusal = server.RefuseOrderCount(orders->size()))
                return refusal;
        }
        return ReadAndRun<orders_payload::OrdersPayload>(
            params, [&](const auto& payload) { return server.OnAddOrderRequest(sender, payload); });
    }
    if (method == method::kLoadPlacedOrders) {
        return ReadAndRun<orders_payload::OrdersPayload>(
            params, [&](const auto& payload) { return server.OnLoadPlacedOrderRequest(sender, payload); });
    }
    if (method == method::kLoadSwapOrders) {
        return ReadAndRun<orders_payload::OrdersPayload>(
            params, [&](const auto& payload) { return server.OnLoadSwapOrderRequest(sender, payload); });
    }
    if (method == method::kDeleteOrders) {
        return ReadAndRun<delete_orders_payload::DeleteOrdersPayload>(
            params, [&](const auto& payload) { return server.OnDeleteOrderRequest(sender, payload); });
    }
    if (method == method::kAcceptOrder) {
        return ReadAndRun<accept_order_payload::AcceptOrderPayload>(
            params, [&](const auto& payload) { return server.OnAcceptOrderRequest(sender, payload); });
    }
    if (method == method::kApproveAcceptOrder) {
        return ReadAndRun<approve_accept_order_payload::ApproveAcceptOrderPayload>(
            params, [&](const auto& payload) { return server.OnApproveAcceptOrderRequest(sender, payload); });
    }
    if (method == method::kDeclineAcceptOrder) {
        return ReadAndRun<decline_accept_order_payload::DeclineAcceptOrderPayload>(
            params, [&](const auto& payload) { return server.OnDeclineAcceptOrderRequest(sender, payload); });
    }
    if (method == method::kClientData) {
        return ReadAndRun<client_data_payload::ClientDataPayload>(
            params, [&](const auto& payload) { return server.OnClientDataRequest(sender, connection, payload); });
    }
    return JsonRpcError(OrderServiceServer::kMethodNotFound, "Method not found");
}

void ServerJsonRpcVisitor::Visit(const core::jsonrpc::JsonRpcNotification& notification)
{
    const std::string& method = notification.Method();
    if (method != method::kTransient && method != method::kSwap) {
        KLOG(kServerJsonRpcVisitorLog, log::warning) << "Dropped unknown notification " << method << " from " << m_sender.toString();
        return;
    }
    const nlohmann::json& params = notification.Params();
    const auto named = NamedClient(params);
    if (!named || *named != m_sender) {
        KLOG(kServerJsonRpcVisitorLog, log::warning) << "Dropped " << method << " from " << m_sender.toString()
                                 << ": \"client_id\" is missing or not the sender's";
        return;
    }
    if (method == method::kTransient) {
        if (const auto payload = ReadPayload<transient_payload::TransientPayload>(params, kServerJsonRpcVisitorLog))
            m_server.OnTransientNotification(m_sender, *payload);
    } else if (const auto payload = ReadPayload<swap_payload::SwapPayload>(params, kServerJsonRpcVisitorLog)) {
        m_server.OnSwapNotification(m_sender, *payload);
    }
}

} // namespace kalvren::orderservice
