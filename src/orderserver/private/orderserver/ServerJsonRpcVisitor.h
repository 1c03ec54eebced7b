#pragma once

#include "jsonrpc/IGenericJsonRpcVisitor.h"
#include "jsonrpc/JsonRpcError.h"

#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace kalvren::orderservice {

class OrderServiceServer;

// Runs the order-book server's handler for one frame that arrived on a connection of `sender`.
// Requests are answered on the connection that carried them: "OK", or an error response when the
// params do not read, name another client, or the handler refused. Notifications that do not
// read or name another client are dropped; responses are ignored.
class ServerJsonRpcVisitor : public core::jsonrpc::IGenericJsonRpcVisitor {
public:
    ServerJsonRpcVisitor(OrderServiceServer& server, const QUuid& sender, quint64 connection)
        : m_server(server), m_sender(sender), m_connection(connection)
    {
    }

    void Visit(const core::jsonrpc::JsonRpcMessage& message) override;
    void Visit(const core::jsonrpc::JsonRpcNotification& notification) override;
    void Visit(const core::jsonrpc::JsonRpcRequest& request) override;
    void Visit(const core::jsonrpc::JsonRpcResponse& response) override;

private:
    // The handler's refusal, or an error when no handler takes the method or the params do not read.
    std::optional<core::jsonrpc::JsonRpcError> Dispatch(const std::string& method, const nlohmann::json& params);

    OrderServiceServer& m_server;
    QUuid m_sender;
    quint64 m_connection;
};

} // namespace kalvren::orderservice
