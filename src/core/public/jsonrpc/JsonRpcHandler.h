#pragma once

#include "jsonrpc/IGenericJsonRpcVisitor.h"

#include <nlohmann/json_fwd.hpp>

namespace kalvren::core::jsonrpc {

// Sorts one incoming JSON value into a request, a notification or a response by its members
// and shows it to the visitor. Anything else is dropped.
class JsonRpcHandler {
public:
    // False when the value was dropped: not a record, or a member of the wrong type (logged).
    static bool Handle(const nlohmann::json& value, IGenericJsonRpcVisitor& visitor);
};

} // namespace kalvren::core::jsonrpc
