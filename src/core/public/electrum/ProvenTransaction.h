#pragma once

#include "bitcoin/Transaction.h"
#include "electrum/TransactionMerkle.h"
#include "electrum/TransactionVerbose.h"
#include "electrum/VerifiedHeaders.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kalvren::electrum {

class ElectrumObserver;

// What a server's proof shows of a transaction that the server places in the block at `height`:
// the verified tip's height − `height` + 1 when the proof is for that height and leads from
// `txid` (hex, as Electrum shows it) to the Merkle root of the verified header there; 0 while
// the verified headers do not reach `height`; none when the proof does not hold: another height,
// a malformed branch, another root.
std::optional<std::int64_t> ConfirmationsProvenBy(
    const VerifiedHeaders& headers, const std::string& txid, std::int64_t height, const TransactionMerkle& proof);

// A transaction read from the raw bytes the server answers for its txid, and how many
// confirmations are proven of it. What the verbose form says besides its bytes is the server's
// word alone and decides nothing; decisions read `transaction` and `confirmations` here.
struct ProvenTransaction {
    bitcoin::Transaction transaction;
    std::int64_t confirmations = 0;
    // The verbose form's "confirmations", 0 when absent: only how far to catch the headers up.
    std::int64_t claimed = 0;
};

// Called with a description of a server's answer that a check refuted.
using LieReport = std::function<void(const std::string& what)>;

// The transaction `txid` (hex, either case) read from the raw bytes of the server's verbose
// answer ("hex"), which must be that transaction (bitcoin::TransactionNamed: its hash, and no
// 64-byte legacy form). Bytes that are not it are reported to `reportLie` and thrown as
// kalvren::core::Error 2; outputs the verbose form shows other than the bytes' are reported
// only, as the bytes are read. Any thread.
bitcoin::Transaction BytesOf(
    const transaction_verbose::TransactionVerbose& answer, const std::string& txid, const LieReport& reportLie);

// The transaction `txid` as the server's raw bytes of it hold them (BytesOf), mined or waiting in
// the mempool; nothing when the server answers that its node does not know it. Throws as BytesOf
// and the request do (3 "timeout" when no answer came). Blocks on the network.
std::optional<bitcoin::Transaction> LookUpBytes(
    ElectrumObserver& observer, const std::string& txid, const LieReport& reportLie);

// The transaction `txid` read from its raw bytes (BytesOf) with its proven confirmations,
// nothing when the server answers that its node does not know it. The verbose answer names the
// block the server places it in; the verified chain says that block's height, and the server's
// proof for that height decides. No list of a script is read, so no flood of a script's history
// can keep a transaction from being proven. A block the verified headers do not hold is looked
// for again once they caught up (VerifiedHeaders::CatchUp) with the tip the verbose form's count
// implies (the one use of that count: it decides nothing); a transaction in no block, or in one
// the verified chain does not hold, is unconfirmed (0), the latter reported to `reportLie` when
// the server claims confirmations for it. A proof that does not hold, or an error answered for
// the height, is reported to `reportLie` and counts the transaction as unconfirmed. Throws
// kalvren::core::Error as the requests and BytesOf do (3 "timeout" when a needed answer did not
// come). Blocks on the network: a worker thread's call.
std::optional<ProvenTransaction> LookUpProven(
    ElectrumObserver& observer, VerifiedHeaders& headers, const std::string& txid, const LieReport& reportLie);

// Whether the server proves `txid` in the block at `height`, with a proof asked for that height
// against `headers` (caught up to the height first when they do not reach it): true when the
// proof holds, false when the headers do not reach the height or the proof fails; a proof that
// does not hold, or an error answered, is reported to `reportLie`. Throws kalvren::core::Error 3
// "timeout" when no answer came. Blocks on the network.
bool ProvenAt(ElectrumObserver& observer, VerifiedHeaders& headers, const std::string& txid, std::int64_t height,
    const LieReport& reportLie);

} // namespace kalvren::electrum
