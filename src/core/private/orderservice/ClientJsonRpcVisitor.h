#pragma once

#include "jsonrpc/IGenericJsonRpcVisitor.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>

namespace kalvren::orderservice {

class OrderServiceClient;

// Reads the payload of a frame from the order service and keeps, as its action, the call of the
// client's handler for the frame's method with that payload. Payloads that do not read are
// dropped and logged, and leave no action. Answers to the client's own requests are logged and
// handed on by their request id.
//
// Reading touches nothing of the client, so it may run on any thread; the action runs on the
// client's.
class ClientJsonRpcVisitor : public kalvren::core::jsonrpc::IGenericJsonRpcVisitor {
public:
    explicit ClientJsonRpcVisitor(OrderServiceClient& client) : m_client(client) {}

    void Visit(const kalvren::core::jsonrpc::JsonRpcMessage& message) override;
    void Visit(const kalvren::core::jsonrpc::JsonRpcNotification& notification) override;
    void Visit(const kalvren::core::jsonrpc::JsonRpcRequest& request) override;
    void Visit(const kalvren::core::jsonrpc::JsonRpcResponse& response) override;

    // The handler call of the last frame visited; empty when it is to be dropped.
    std::function<void()> TakeAction();

private:
    template <typename Payload, typename Handler> void Keep(const nlohmann::json& params, Handler handler);

    OrderServiceClient& m_client;
    std::function<void()> m_action;
};

} // namespace kalvren::orderservice
