#pragma once

#include "currency/ChainTable.h"

#include <optional>
#include <string>
#include <unordered_map>

// The two fixed tables behind the token registry, token code to contract address, drawn from
// the chain table.
namespace kalvren::ethereum::erc20::tables {

using TokenTable = std::unordered_map<std::string, std::string>;

// The USDT contract that the test network's node serves.
inline constexpr const char* kTestnetUsdtAddress = core::chains::kTestnetUsdtContract;

const TokenTable& Testnet();
const TokenTable& Mainnet();
// The table of the configured network.
const TokenTable& Current();

// The code whose address equals `address` once that is lower-cased; an empty text matches nothing.
std::optional<std::string> FindNameIn(const TokenTable& table, const std::string& address);

} // namespace kalvren::ethereum::erc20::tables
