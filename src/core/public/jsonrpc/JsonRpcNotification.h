#pragma once

#include "jsonrpc/JsonRpcMessage.h"

#include <nlohmann/json.hpp>

namespace kalvren::core::jsonrpc {

// A call that expects no answer: "method" and "params".
class JsonRpcNotification : public JsonRpcMessage {
public:
    JsonRpcNotification() = default;
    explicit JsonRpcNotification(const nlohmann::json& in) { JsonRpcNotification::FromJson(in); }

    const std::string& Method() const { return m_method; }
    const nlohmann::json& Params() const { return m_params; }

    void ToJson(nlohmann::json& out) const override;
    void FromJson(const nlohmann::json& in) override;
    void Accept(IGenericJsonRpcVisitor& visitor) const override { visitor.Visit(*this); }

private:
    std::string m_method;
    nlohmann::json m_params;
};

} // namespace kalvren::core::jsonrpc

Q_DECLARE_METATYPE(kalvren::core::jsonrpc::JsonRpcNotification)
