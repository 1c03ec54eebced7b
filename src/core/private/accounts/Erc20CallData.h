#pragma once

#include "accounts/aleth/Address.h"
#include "accounts/aleth/Common.h"
#include "common/Numbers.h"

#include <optional>
#include <string>

// The ERC20 calls the token account makes and reads: transfer(to, amount) and balanceOf(owner),
// each a 4-byte selector followed by 32-byte words.
namespace kalvren::erc20calls {

// "a9059cbb", the recipient left-padded to a word, the amount as a big-endian word.
dev::bytes Transfer(const dev::Address& to, const uint256_t& amount);

// "0x70a08231" and the owner left-padded to a word, for eth_call.
std::string BalanceOf(const dev::Address& owner);

struct TransferCall {
    dev::Address to;
    uint256_t amount;
};

// The recipient and amount of transfer call data given as hex ("0x" or "0X" optional): exactly
// the transfer selector and two words, the first a well-formed address word
// (ethereum::erc20::IsTransferCall). Nothing for any other call, such as approve with the same
// shape.
std::optional<TransferCall> ReadTransfer(const std::string& input);

} // namespace kalvren::erc20calls
