#pragma once

#include <google/protobuf/message.h>

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace kalvren::test {

// Whether protoc and Debian's python3-protobuf are installed, to read records a second way.
bool PythonProtobufAvailable();

// What Debian's python3-protobuf, with classes protoc generates from src/protocol into the
// build folder, makes of one record's bytes: its JSON form (field names as in the schema)
// and the bytes it writes back.
struct PythonReading {
    nlohmann::json json;
    std::string bytes;
};

// The readings of `records` in their order, or nothing with the reason in `failure`.
std::optional<std::vector<PythonReading>> ReadWithPythonProtobuf(
    const std::vector<const google::protobuf::Message*>& records, std::string& failure);

} // namespace kalvren::test
