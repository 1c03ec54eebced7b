#pragma once

#include "accounts/aleth/Address.h"
#include "accounts/aleth/FixedHash.h"
#include "accounts/aleth/SecureFixedHash.h"

#include <string>

// secp256k1 keys, Ethereum addresses and recoverable signatures. Apart from reading an
// address from text, these functions report failure by an all-zero result.
namespace dev {

// A secret key: a big-endian number in 1 .. n-1.
using Secret = SecureFixedHash<32>;
// A public key: the point's X and Y, 32 bytes each, big-endian, without the 0x04 prefix.
using Public = FixedHash<64>;
// A compressed public key: 0x02 or 0x03, then X.
using PublicCompressed = FixedHash<33>;
// A recoverable signature: r, s (32 bytes each, big-endian) and the recovery id.
using Signature = FixedHash<65>;

// The order n of the secp256k1 group.
extern u256 const c_secp256k1n;

// The public key of a secret; zero when the secret is zero or not below n.
Public toPublic(Secret const& secret);
// The full form of a compressed key; zero when the bytes are not a point on the curve.
Public toPublic(PublicCompressed const& compressed);

// The last 20 bytes of the Keccak-256 of the key. The key is not checked.
Address toAddress(Public const& publicKey);
Address toAddress(Secret const& secret);
// The address of the contract that `sender` creates with its transaction of nonce `nonce`.
Address toAddress(Address const& sender, u256 const& nonce);
// An address typed by a user or received from a peer: exactly 40 hex digits of either case,
// after an optional "0x". Anything else raises InvalidAddress; nothing is padded.
Address toAddress(std::string const& text);
// The address in its checksummed text form (EIP-55): "0x" and 40 hex digits, each letter upper
// case when the matching nibble of the Keccak-256 of the lower-case digits is 8 or more.
std::string toChecksumAddress(Address const& address);
// Whether the letter case of an address text (as toAddress reads it, which raises
// InvalidAddress for any other text) carries no error: all lower case, all upper case, or
// exactly the checksummed form.
bool hasValidChecksumCase(std::string const& text);

// Signs a 32-byte hash with RFC 6979 nonces; s is always in the lower half (s <= n/2).
// Zero when the secret is not usable.
Signature sign(Secret const& secret, FixedHash<32> const& hash);
// The public key that made `signature` over `hash`; zero when there is none.
Public recover(Signature const& signature, FixedHash<32> const& hash);

} // namespace dev
