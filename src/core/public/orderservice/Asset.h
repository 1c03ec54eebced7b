#pragma once

#include "common/JsonReaderFwd.h"
#include "orderservice/Ledger.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kalvren::orderservice::order {

// One side of an order.
struct Asset {
    Ledger ledger;
    // The currency's code in the catalogue (BTC).
    std::string name = "null";
    // The amount in whole coins as the user typed it ("0.5").
    std::string nominal_amount = "null";
};

bool operator==(const Asset& left, const Asset& right);

// {"ledger": {...}, "name": ..., "nominal_amount": ...}
void to_json(nlohmann::json& json, const Asset& asset);
// Reads the members that are present; a value that is not an object reads nothing. "ledger" is
// read into a fresh default ledger that then replaces the member.
void from_json(const nlohmann::json& json, Asset& asset);
// The reading of from_json, leniently or strictly as `in` reads (see common::JsonReader).
void ReadJson(const common::JsonReader& in, Asset& asset);

} // namespace kalvren::orderservice::order
