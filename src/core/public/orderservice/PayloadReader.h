#pragma once

#include "common/Log.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace kalvren::orderservice {

// Reads the "params" of a received request or notification into a payload record, whole or
// not at all: a value that is not an object, a missing member or one of the wrong type drops
// the payload with a line on `logger`, and no exception leaves.
template <typename Payload>
std::optional<Payload> ReadPayload(const nlohmann::json& params, kalvren::log::Instance logger)
{
    try {
        Payload payload;
        from_json(params, payload);
        return payload;
    } catch (const nlohmann::json::exception& e) {
        KLOG(logger, kalvren::log::warning) << "payload dropped: " << e.what();
        return std::nullopt;
    }
}

} // namespace kalvren::orderservice
