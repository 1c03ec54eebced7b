#pragma once

namespace kalvren::core::jsonrpc {

class JsonRpcMessage;
class JsonRpcNotification;
class JsonRpcRequest;
class JsonRpcResponse;

// Receives each incoming record as its own kind.
class IGenericJsonRpcVisitor {
public:
    virtual ~IGenericJsonRpcVisitor() = default;
    virtual void Visit(const JsonRpcMessage& message) = 0;
    virtual void Visit(const JsonRpcNotification& notification) = 0;
    virtual void Visit(const JsonRpcRequest& request) = 0;
    virtual void Visit(const JsonRpcResponse& response) = 0;
};

// Something a visitor can be shown.
class IVisitable {
public:
    virtual ~IVisitable() = default;
    virtual void Accept(IGenericJsonRpcVisitor& visitor) const = 0;
};

} // namespace kalvren::core::jsonrpc
