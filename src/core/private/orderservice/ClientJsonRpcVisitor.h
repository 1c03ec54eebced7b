#pragma once

#include "jsonrpc/IGenericJsonRpcVisitor.h"

namespace kalvren::orderservice {

class OrderServiceClient;

// Hands each frame from the order service to the client's handler for its method, with the
// payload read; payloads that do not read are dropped and logged. Answers to the client's own
// requests are logged and handed on by their request id.
class ClientJsonRpcVisitor : public kalvren::core::jsonrpc::IGenericJsonRpcVisitor {
public:
    explicit ClientJsonRpcVisitor(OrderServiceClient& client) : m_client(client) {}

    void Visit(const kalvren::core::jsonrpc::JsonRpcMessage& message) override;
    void Visit(const kalvren::core::jsonrpc::JsonRpcNotification& notification) override;
    void Visit(const kalvren::core::jsonrpc::JsonRpcRequest& request) override;
    void Visit(const kalvren::core::jsonrpc::JsonRpcResponse& response) override;

private:
    OrderServiceClient& m_client;
};

} // namespace kalvren::orderservice
