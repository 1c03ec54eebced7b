#pragma once

#include <string>

// The shape of the ERC20 calls a wallet makes, read from call data given as hex text ("0x" or
// "0X" optional, digits in either letter case): a 4-byte selector and two 32-byte words.
namespace kalvren::ethereum::erc20 {

inline constexpr char kApproveSelector[] = "095ea7b3";
inline constexpr char kTransferSelector[] = "a9059cbb";

// Whether `input` is approve(spender, amount): the selector 095ea7b3 and two words.
bool IsApproveCall(const std::string& input);

// Whether `input` is transfer(to, amount): the selector a9059cbb and two words, the first an
// address left-padded with zeros.
bool IsTransferCall(const std::string& input);

} // namespace kalvren::ethereum::erc20
