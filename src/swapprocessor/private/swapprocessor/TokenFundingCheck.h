#pragma once

#include "swaps/BlockchainState.h"

#include <optional>
#include <string>

namespace kalvren {
class ERC20Account;
}

namespace kalvren::swapprocessor {

// The peer's token HTLC named by the deploy and fund transactions recorded in `state`, when it
// holds the agreed tokens as the chain shows it; nothing otherwise. All of these must hold,
// every text compared in lower case:
// - `state.deploy.tx` has the code exactly "0x" + `expectedCode`, succeeded and created a
//   contract: the HTLC, whose address is returned;
// - `state.fund.tx` is a mined and succeeded transfer call (selector a9059cbb) sent to
//   `account`'s token contract, of exactly `amount` whole tokens to that HTLC, which still holds
//   its code and at least that much in the latest block.
// So a transfer of another token, to another address, by another function or of too little all
// fail; where the peer says its HTLC is counts for nothing. Call it once the fund transaction is
// mined. Throws the node requests' failures (a deploy not mined yet among them).
std::optional<std::string> PeerTokenHtlc(ERC20Account& account, const peertopeer::BlockchainState& state,
    const std::string& expectedCode, const std::string& amount);

} // namespace kalvren::swapprocessor
