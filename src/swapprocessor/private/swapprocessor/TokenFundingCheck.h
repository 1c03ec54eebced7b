#pragma once

#include "swaps/BlockchainState.h"

#include <string>

namespace kalvren {
class ERC20Account;
}

namespace kalvren::swapprocessor {

// Whether the peer's token HTLC recorded in `state` at `location` holds the agreed tokens, as
// the chain shows it. All of these must hold, every text compared in lower case:
// - the location names the deploy transaction `state.deploy_tx`, whose code is exactly
//   "0x" + `expectedCode` and which succeeded and created the contract at the location's
//   htlc_address;
// - the location names the fund transaction `state.fund_tx`, a mined and succeeded transfer
//   call (selector a9059cbb) sent to `account`'s token contract, of exactly `amount` whole
//   tokens to that HTLC, which holds at least that much in the latest block.
// So a transfer of another token, to another address, by another function or of too little,
// and an htlc_address that the checked deploy did not create, all fail. Call it once the fund
// transaction is mined. Throws the node requests' failures (a deploy not mined yet among them).
bool PeerTokenFundingHolds(ERC20Account& account, const peertopeer::BlockchainState& state,
    const peertopeer::BlockchainState::EthLikeHtlcLocation& location, const std::string& expectedCode,
    const std::string& amount);

} // namespace kalvren::swapprocessor
