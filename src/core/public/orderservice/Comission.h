#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kalvren::orderservice {

// Where the service's commission goes and how much it is, per chain.
struct Comission {
    std::string btc_address;
    std::string btc_amount;
    std::string eth_address;
    std::string eth_amount;
};

// {"btc": {"amount", "btc_address"}, "eth": {"amount", "eth_address"}}
void to_json(nlohmann::json& json, const Comission& comission);
// Raises the JSON library's exception unless all four texts are present.
void from_json(const nlohmann::json& json, Comission& comission);

} // namespace kalvren::orderservice
