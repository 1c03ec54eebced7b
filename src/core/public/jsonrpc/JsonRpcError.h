#pragma once

#include "jsonrpc/IJsonSerializable.h"

#include <QMetaType>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace kalvren::core::jsonrpc {

// The error of an order-service answer, written as {"error": {"code", "message"[, "data"]}}.
class JsonRpcError : public IJsonSerializable {
public:
    JsonRpcError() = default;
    JsonRpcError(std::int64_t code, std::string message) : m_code(code), m_message(std::move(message)) {}

    std::int64_t Code() const { return m_code; }
    const std::string& Message() const { return m_message; }
    const nlohmann::json& Data() const { return m_data; }

    void ToJson(nlohmann::json& out) const override;
    void FromJson(const nlohmann::json& in) override;

private:
    std::int64_t m_code = 0;
    std::string m_message;
    nlohmann::json m_data;
};

} // namespace kalvren::core::jsonrpc

Q_DECLARE_METATYPE(kalvren::core::jsonrpc::JsonRpcError)
