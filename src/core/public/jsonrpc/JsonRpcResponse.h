#pragma once

#include "jsonrpc/JsonRpcError.h"
#include "jsonrpc/JsonRpcMessage.h"

#include <QUuid>

#include <optional>

namespace kalvren::core::jsonrpc {

// The answer to a request: a result, or an error carried inside the "result" object.
class JsonRpcResponse : public JsonRpcMessage {
public:
    JsonRpcResponse() = default;
    explicit JsonRpcResponse(const nlohmann::json& in) { JsonRpcResponse::FromJson(in); }

    const std::optional<nlohmann::json>& Result() const { return m_result; }
    const std::optional<JsonRpcError>& GetError() const { return m_error; }
    const QUuid& Id() const { return m_id; }

    void ToJson(nlohmann::json& out) const override;
    void FromJson(const nlohmann::json& in) override;
    void Accept(IGenericJsonRpcVisitor& visitor) const override { visitor.Visit(*this); }

private:
    std::optional<nlohmann::json> m_result;
    std::optional<JsonRpcError> m_error;
    QUuid m_id;
};

} // namespace kalvren::core::jsonrpc

Q_DECLARE_METATYPE(kalvren::core::jsonrpc::JsonRpcResponse)
