#pragma once

#include "common/Log.h"
#include "orderservice/BasePayload.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace kalvren::orderservice::data_payload {

// How "data" holds its serialised record: packed (compressed, then base64) or plain base64.
enum class Encoding { Packed, Plain };

// A payload whose "data" holds one serialised protocol record in `encoding`.
template <Encoding encoding> struct DataPayload : base_payload::BasePayload {
    DataPayload() = default;
    // Encodes `rawData` into `data`.
    DataPayload(std::string clientId, const std::string& rawData);

    // The serialised record, or nothing (logged) when `data` does not decode.
    std::optional<std::string> DecodeData(kalvren::log::Instance logger) const;

    std::string data;
};

template <Encoding encoding> void to_json(nlohmann::json& json, const DataPayload<encoding>& payload);
// Raises the JSON library's exception unless "data" is a text.
template <Encoding encoding> void from_json(const nlohmann::json& json, DataPayload<encoding>& payload);

} // namespace kalvren::orderservice::data_payload
