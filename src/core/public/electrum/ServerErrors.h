#pragma once

#include "network/Error.h"

#include <cstdint>
#include <string>

namespace kalvren::electrum {

// What an Electrum server's error answer (`code`, `message`) says happened: the one place that
// reads the servers' words, and the node's reasons they pass on. ElectrumX and our test server
// wrap a broadcast's refusal as "the transaction was rejected by network rules.\n\n<reason>\n[<hex>]",
// electrs passes bitcoind's message as it is (code 2), esplora's electrs as "sendrawtransaction
// RPC error: {…}"; the reasons are bitcoind's and bcoin's:
//   InputsSpent            "bad-txns-inputs-missingorspent", "missing-inputs", "Missing inputs"
//   Conflict               "txn-mempool-conflict", bcoin's "bad-txns-inputs-spent"
//   ReplacementUnderpriced "insufficient fee, rejecting replacement …"
//   NotFinal               "non-final", "non-BIP68-final"
//   AlreadyKnown           "txn-already-in-mempool", "txn-already-known", "Transaction already in
//                          block chain", "Transaction outputs already in utxo set"
// A lookup of a transaction the node does not know: "No such mempool or blockchain transaction"
// (bitcoind), "Transaction not found" (bcoin, others): UnknownTransaction. A list refused for its
// length: ElectrumX's "history too large" and its transport's "response too large (over N bytes",
// electrs' "Too popular", "Too many history entries", "Too many unspent outputs" (older releases:
// "Too many history transactions (>N)…", "Too many unspent transaction outputs (>N)…"): TooMany;
// other limits of a connection ("Too many subscriptions…") are no such refusal. Any other answer
// is Refused, but a request that went unanswered (3 "timeout"), which is None. Any thread.
core::Error::Kind KindOfServerError(std::int32_t code, const std::string& message);

} // namespace kalvren::electrum
