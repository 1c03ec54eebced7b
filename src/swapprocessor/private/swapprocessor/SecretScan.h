#pragma once

#include "electrum/ProvenTransaction.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace kalvren::electrum {
class ElectrumObserver;
}

namespace kalvren::swapprocessor::bitcoinlike {

// An HTLC output whose spend would show a swap's secret.
struct HtlcOutput {
    // The HTLC script (hex), paid to by P2WSH.
    std::string scriptHex;
    // The funding (hex, any letter case) and the index of its output that pays the HTLC.
    std::string fundingTxid;
    std::int64_t vout = 0;
    // The SHA-256 of the secret (hex, any letter case).
    std::string secretHash;
};

// A spend of an HTLC output, by its txid as the server names it, and the secret it shows.
struct SecretSpend {
    std::string txid;
    std::string secret;
};

// What one scan of one server found.
struct ScanResult {
    // The newest spend of the output that shows the secret, when the server showed one.
    std::optional<SecretSpend> spend;
    // The server refused to list the script's history as too long (an error of kind TooMany):
    // only its mempool could be read.
    bool historyRefused = false;
};

// Looks for the spend of an HTLC output that shows the secret, at a cost that grows with the
// entries the scan must read, not with the script's whole history: anyone may pay the script's
// address as often as they like, and servers refuse to list long histories.
//
// A scan asks the server's unspent list of the script first: while it lists the output mined and
// unspent (a spend waiting in the mempool takes it off), nothing spent it and nothing more is
// asked. Otherwise it reads the script's mempool entries, then its history newest first, from the
// funding's block up (an older entry cannot spend it), each transaction from its raw bytes. Every
// transaction read that does not spend the output is remembered for that output, so the next scan
// reads only what is new. A refused unspent list or mempool is gone round; a refused history is
// reported in the result, the mempool having been read.
//
// The server is anyone's: a spend it shows proves itself by the secret it holds, but nothing shows
// that the server showed every spend.
//
// Scans may run on any thread, several at once; each blocks on the network.
class SecretScan {
public:
    // Throws kalvren::core::Error when the server cannot be asked (3 "timeout" without an answer)
    // or answers an error other than such refusals; core::NotConnected without a connection.
    ScanResult Find(electrum::ElectrumObserver& observer, const HtlcOutput& output, const electrum::LieReport& reportLie);

private:
    bool Read(const std::string& key, const std::string& txid) const;
    void NoteRead(const std::string& key, const std::string& txid);

    mutable std::mutex m_mutex;
    // By funding outpoint: the transactions read that do not spend it.
    std::map<std::string, std::set<std::string>> m_read;
};

// The secret that `spend` shows for the HTLC output `vout` of the funding `fundingTxid` (hex,
// any letter case), in hex: the first witness item that an input spending that output pushes,
// in any position, whose SHA-256 is `secretHash` (hex, any letter case). Nothing when no input
// spends that output or none of its items hashes so. Wherever the spend pays, whoever made it,
// the item proves itself.
std::optional<std::string> SecretShownBy(const bitcoin::Transaction& spend, const std::string& fundingTxid,
    std::int64_t vout, const std::string& secretHash);

} // namespace kalvren::swapprocessor::bitcoinlike
