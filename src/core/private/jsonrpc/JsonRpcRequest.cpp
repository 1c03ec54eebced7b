#include "jsonrpc/JsonRpcRequest.h"

#include "jsonrpc/Uuid.h"

#include <QString>

namespace kalvren::core::jsonrpc {
namespace {

std::string Answer(const std::string& result, const QUuid& id)
{
    return QString(R"({"jsonrpc": "2.0", "result": %1, "id": "%2"})")
        .arg(QString::fromStdString(result), QString::fromStdString(UuidText(id)))
        .toStdString();
}

} // namespace

std::string JsonRpcRequest::CreateSuccessResponse() const
{
    return Answer(R"({"message":"OK"})", m_id);
}

std::string JsonRpcRequest::CreateErrorResponse(const JsonRpcError& error) const
{
    nlohmann::json body;
    error.ToJson(body);
    return Answer(body.dump(), m_id);
}

void JsonRpcRequest::ToJson(nlohmann::json& out) const
{
    JsonRpcNotification::ToJson(out);
    out["id"] = UuidText(m_id);
}

void JsonRpcRequest::FromJson(const nlohmann::json& in)
{
    JsonRpcNotification::FromJson(in);
    if (in.is_object() && in.contains("id"))
        m_id = ReadUuid(in.at("id"));
}

} // namespace kalvren::core::jsonrpc
