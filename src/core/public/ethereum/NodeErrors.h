#pragma once

#include "network/Error.h"

#include <cstdint>
#include <string>

namespace kalvren::ethereum {

// What the Ethereum node's error answer (`code`, `message`) says happened: the one place that
// reads the nodes' words (geth, ganache, anvil; an explorer's error answer is read alike).
//   NonceTooLow            "nonce too low" (geth, anvil), ganache's "the tx doesn't have the
//                          correct nonce. account has nonce of: N tx has nonce of: M"
//   ReplacementUnderpriced "replacement transaction underpriced" (geth, anvil), ganache's
//                          "transaction underpriced" (its code -32003, as it refuses a replacement;
//                          geth's words are a price below its pool's floor, Refused)
//   AlreadyKnown           "already known" (geth), "known transaction: …" (older geth),
//                          "transaction already imported" (anvil)
//   InsufficientFunds      "insufficient funds for gas * price + value" (all three)
// Codes 1 to 5 are the client's own (see core::Error), never the node's word: None. Any other
// answer is Refused. Any thread.
core::Error::Kind KindOfNodeError(std::int32_t code, const std::string& message);

} // namespace kalvren::ethereum
