#include "jsonrpc/JsonRpcHandler.h"

#include "common/Log.h"
#include "jsonrpc/JsonRpcRequest.h"
#include "jsonrpc/JsonRpcResponse.h"

#include <nlohmann/json.hpp>

namespace kalvren::core::jsonrpc {

bool JsonRpcHandler::Handle(const nlohmann::json& value, IGenericJsonRpcVisitor& visitor)
{
    if (!value.is_object())
        return false;
    const bool hasVersion = value.contains("jsonrpc");
    const bool hasMethod = value.contains("method");
    const bool hasId = value.contains("id");
    try {
        if (hasVersion && hasMethod && hasId) {
            const JsonRpcRequest request(value);
            visitor.Visit(request);
        } else if (hasVersion && hasMethod) {
            const JsonRpcNotification notification(value);
            visitor.Visit(notification);
        } else if (hasVersion && hasId && (value.contains("result") || value.contains("error"))) {
            const JsonRpcResponse response(value);
            visitor.Visit(response);
        } else {
            return false;
        }
    } catch (const nlohmann::json::exception& e) {
        // A frame from outside with a member of the wrong type: drop it and keep serving.
        KLOG(kalvren::log::Common, kalvren::log::error) << "Dropped a JSON-RPC frame: " << e.what();
        return false;
    }
    return true;
}

} // namespace kalvren::core::jsonrpc
