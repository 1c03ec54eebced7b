#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Readers of the members of Electrum results. A member is read only when the value is a JSON
// object that has it; a member of the wrong JSON type raises the JSON library's type error.
namespace kalvren::electrum {

// Any JSON number, a fraction truncated toward zero and held within the 64-bit range.
void ReadWhenPresent(const nlohmann::json& object, const char* key, std::int64_t& member);
// As above; a negative number raises std::out_of_range.
void ReadWhenPresent(const nlohmann::json& object, const char* key, std::optional<std::uint64_t>& member);
void ReadWhenPresent(const nlohmann::json& object, const char* key, std::string& member);

} // namespace kalvren::electrum
