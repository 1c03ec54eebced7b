#pragma once

#include <optional>
#include <string>

// The ERC20 tokens the program knows and the contract each lives at, for the network the
// configuration selects. The tables are fixed; lookups are safe from any thread.
namespace kalvren::ethereum::erc20 {

// Whether `code` (USDT) names a token; exact and case-sensitive.
bool ContainsName(const std::string& code);

// The token's contract address, "0x" and 40 lower-case hex digits.
std::optional<std::string> FindAddressByName(const std::string& code);

// The code of the token whose contract is at `address`, compared without regard to case.
std::optional<std::string> FindNameByAddress(const std::string& address);

} // namespace kalvren::ethereum::erc20
