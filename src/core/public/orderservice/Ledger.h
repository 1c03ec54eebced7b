#pragma once

#include "common/JsonReaderFwd.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kalvren::orderservice::order {

// The chain of an order's asset.
struct Ledger {
    // The currency's display name from the catalogue ("Bitcoin").
    std::string name = "null";
    // Never set by this client, but kept and written again when an order arrives with them.
    std::optional<std::string> network;
    std::optional<std::int64_t> chain_id;
};

bool operator==(const Ledger& left, const Ledger& right);

// {"name": ...} plus "network" and "chain_id" when present.
void to_json(nlohmann::json& json, const Ledger& ledger);
// Reads the members that are present; a value that is not an object reads nothing. "chain_id"
// takes any JSON number, a fraction truncated toward zero.
void from_json(const nlohmann::json& json, Ledger& ledger);
// The reading of from_json, leniently or strictly as `in` reads (see common::JsonReader).
void ReadJson(const common::JsonReader& in, Ledger& ledger);

} // namespace kalvren::orderservice::order
