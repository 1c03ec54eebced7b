#pragma once

#include "jsonrpc/IGenericJsonRpcVisitor.h"
#include "jsonrpc/IJsonSerializable.h"

#include <QMetaType>

#include <string>

namespace kalvren::core::jsonrpc {

// The part every JSON-RPC 2.0 record shares: its "jsonrpc" version.
class JsonRpcMessage : public IJsonSerializable, public IVisitable {
public:
    JsonRpcMessage() = default;
    explicit JsonRpcMessage(const nlohmann::json& in) { JsonRpcMessage::FromJson(in); }

    const std::string& Version() const { return m_version; }

    void ToJson(nlohmann::json& out) const override;
    void FromJson(const nlohmann::json& in) override;
    void Accept(IGenericJsonRpcVisitor& visitor) const override { visitor.Visit(*this); }

private:
    std::string m_version = "2.0";
};

} // namespace kalvren::core::jsonrpc

Q_DECLARE_METATYPE(kalvren::core::jsonrpc::JsonRpcMessage)
