#pragma once

#include "jsonrpc/JsonRpcError.h"
#include "jsonrpc/JsonRpcNotification.h"

#include <QUuid>

namespace kalvren::core::jsonrpc {

// A call that expects an answer carrying the same "id".
class JsonRpcRequest : public JsonRpcNotification {
public:
    JsonRpcRequest() = default;
    explicit JsonRpcRequest(const nlohmann::json& in) { JsonRpcRequest::FromJson(in); }

    const QUuid& Id() const { return m_id; }

    // The ready answer texts to this request.
    std::string CreateSuccessResponse() const;
    std::string CreateErrorResponse(const JsonRpcError& error) const;

    void ToJson(nlohmann::json& out) const override;
    void FromJson(const nlohmann::json& in) override;
    void Accept(IGenericJsonRpcVisitor& visitor) const override { visitor.Visit(*this); }

private:
    QUuid m_id;
};

} // namespace kalvren::core::jsonrpc

Q_DECLARE_METATYPE(kalvren::core::jsonrpc::JsonRpcRequest)
