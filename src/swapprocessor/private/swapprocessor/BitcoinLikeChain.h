#pragma once

#include "accounts/BitcoinAccount.h"
#include "bitcoin/Transaction.h"
#include "electrum/ProvenTransaction.h"
#include "network/Error.h"
#include "network/Together.h"

#include "common/Numbers.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvren::electrum {
class ElectrumObserver;
}
namespace kalvren::peertopeer {
class Swap;
}

// What the Bitcoin-like steps read from the chain and keep in the swap's notes.
namespace kalvren::swapprocessor::bitcoinlike {

// The transaction as the server's raw bytes of it hold it, mined or waiting in the mempool
// (BitcoinAccount::BytesLookUp); nothing when the server answers that the chain does not know
// it. Throws core::NotConnected without a connected observer, and kalvren::core::Error: 3
// "timeout" when no answer came within the observer's wait, 2 for bytes that are not the
// transaction, the server's code and message for an error answer.
std::optional<bitcoin::Transaction> LookUpTransaction(BitcoinAccount& account, const std::string& txHash);

// The transaction with the confirmations its proof shows (BitcoinAccount::ProvenLookUp): the one
// lookup whose count a step decides on. It reads no list of the HTLC's script, so a flood of that
// script's history cannot keep a claim from being priced. Nothing when the server answers that
// the chain does not know it. Throws as ProvenLookUp does.
std::optional<electrum::ProvenTransaction> LookUpProven(BitcoinAccount& account, const std::string& txHash);

// The P2WSH output script that pays the HTLC script `scriptHex`.
bitcoin::Script HtlcPaid(const std::string& scriptHex);

// The index of the output of `transaction` that pays the P2WSH address of the HTLC script
// `scriptHex`; nothing when none does.
std::optional<std::int64_t> HtlcOutputIndex(const bitcoin::Transaction& transaction, const std::string& scriptHex);
// Whether output `vout` of transaction `txid`, which pays the P2WSH address of the HTLC script
// `scriptHex`, is mined and unspent as the server of `observer` lists that script's unspent
// outputs: an output that a transaction waiting to be mined spends is not listed. Nothing when the
// server refuses to list them as too many (an error of kind TooMany): anyone can pay that
// address. Throws kalvren::core::Error when the server cannot be asked. Blocks on the network.
std::optional<bool> HtlcOutputUnspent(electrum::ElectrumObserver& observer, const std::string& scriptHex,
    const std::string& txid, std::int64_t vout);
// The same on the account's server; throws core::NotConnected without a connection.
std::optional<bool> HtlcOutputUnspent(
    BitcoinAccount& account, const std::string& scriptHex, const std::string& txid, std::int64_t vout);

// A claim of ours (a redeem or refund) and the funding it spends, as one round of lookups asked at
// once shows them: a slow link costs the round trips of the longest lookup, not their sum. What
// the claim's check and its re-pricing decide on in one step, asked again at the next: a lookup
// holds only while the chain still shows it.
struct ClaimWatch {
    // The funding's proof (LookUpProven); nothing when the chain does not know it.
    std::optional<electrum::ProvenTransaction> funding;
    // Whether the server lists the HTLC output unspent (HtlcOutputUnspent), for a redeem's check
    // of the funding; nothing when the server refuses the list, or for a refund, which asks none.
    core::Attempted<std::optional<bool>> unspent;
    // The claim's noted versions, those taken back included (NotedHashes), and the proven
    // confirmations of each (LookUpProven): nothing for a version the chain does not know.
    std::vector<std::string> versions;
    core::Attempted<std::vector<std::optional<std::int64_t>>> confirmations;

    // Whether the chain knows the version `hash`: false for one that is not noted. Throws what
    // its lookup threw.
    bool Knows(const std::string& hash) const;
    // The first version proven in a verified block; nothing while none is. The server's word that
    // one is mined is not taken: a claim is re-priced until a version is proven mined. Throws
    // what the lookups threw.
    std::optional<std::string> FirstMined() const;
};

// The index of the first output of `transaction` that pays the P2WSH address of the HTLC script
// `scriptHex` exactly `amount` satoshi; nothing when none does. Where a funding pays an HTLC is
// read from the funding itself this way, never taken from the peer's word.
std::optional<std::int64_t> OutputPayingExactly(
    const bitcoin::Transaction& transaction, const std::string& scriptHex, const uint256_t& amount);

// A transaction this party signed for a step, as kept in the swap's transaction notes before
// its broadcast: its hash, its raw hex and, for a funding, the index of the HTLC output. A claim
// (a redeem or refund) keeps what its re-pricing needs too: the fee it pays, its virtual size,
// and the confirmations of the funding it spends when it was priced (the blocks since, each
// passed with it unmined). Notes written before claims were re-priced have none of the three.
struct SignedTransaction {
    std::string hash;
    std::string raw;
    std::optional<std::int64_t> vout;
    std::optional<std::uint64_t> fee;
    std::optional<std::uint64_t> vsize;
    std::optional<std::int64_t> priced_at_depth;
};

// The signed transaction a note holds, when it holds one.
std::optional<SignedTransaction> SignedIn(const nlohmann::json& note);
// The newest signed transaction of the side and step, when the newest note holds one.
std::optional<SignedTransaction> LastSigned(const peertopeer::Swap& swap, const std::string& side, const std::string& step);
// Sets the funding's confirmations at which the newest claim of the side and step was priced.
void RestampNewest(peertopeer::Swap& swap, const std::string& side, const std::string& step, std::int64_t depth);
// The signed transaction of the side and step noted under `hash`, the newest such note.
std::optional<SignedTransaction> SignedNamed(
    const peertopeer::Swap& swap, const std::string& side, const std::string& step, const std::string& hash);
// The hashes of every note of the side and step, those taken back included.
std::vector<std::string> NotedHashes(const peertopeer::Swap& swap, const std::string& side, const std::string& step);
// Notes the transaction as the step's newest ("hash", "raw" and "vout" when known).
void RecordSigned(peertopeer::Swap& swap, const std::string& side, const std::string& step, const SignedTransaction& signedTx);

} // namespace kalvren::swapprocessor::bitcoinlike
