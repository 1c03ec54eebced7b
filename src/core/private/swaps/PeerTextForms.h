#pragma once

#include "swaps/ChainKind.h"

#include <cstdint>
#include <string>

// The forms texts and numbers from the peer must have before the swap keeps them: they are
// later written into HTLC scripts and contracts, sent in chain queries and stored.
namespace kalvren::peertopeer::peerforms {

// A party's name inside an HTLC: 40 lower-case hex digits (a key hash or an address).
bool IsHtlcIdentity(const std::string& text);
// A swap secret's hash: 64 lower-case hex digits.
bool IsSecretHash(const std::string& text);
// A wallet address on a chain of `kind`: "0x" (optional) and 40 hex digits for Ether and
// tokens; for Bitcoin 14 to 90 letters and digits (Base58Check or Bech32 alphabet).
bool IsWalletAddress(ChainKind kind, const std::string& text);
// A transaction hash on a chain of `kind`, or unset ("" or "null"): 64 hex digits for
// Bitcoin, "0x" (optional) and 64 hex digits for Ether and tokens.
bool IsTransactionHashOrUnset(ChainKind kind, const std::string& text);
// An absolute time that fits an HTLC's 4-byte lock time, and is after the epoch.
bool IsLockTime(std::int64_t secs);

} // namespace kalvren::peertopeer::peerforms
