#pragma once

#include "keys/SecureTypes.h"

#include <secp256k1.h>

#include <array>

namespace KalvrenCrypto {

// One secp256k1 key pair, or only its public half. Private scalars outside 1..n-1 are
// refused. The private scalar is wiped when the key is destroyed or replaced.
class secp256k1_key {
public:
    secp256k1_key() = default;
    ~secp256k1_key();
    secp256k1_key(const secp256k1_key&) = delete;
    secp256k1_key& operator=(const secp256k1_key&) = delete;

    // The private scalar as exactly 32 big-endian bytes.
    secure_bytes_t getPrivKey() const;
    // A big-endian scalar; its public point is computed at once.
    void setPrivKey(const secure_bytes_t& privkey);

    // 33 bytes (0x02/0x03 and X) or, uncompressed, 65 bytes (0x04, X and Y).
    secure_bytes_t getPubKey(bool compressed = true) const;
    // Either encoding; drops any private scalar held before.
    void setPubKey(const secure_bytes_t& pubkey);

private:
    void wipePrivKey();

    std::array<std::uint8_t, 32> privkey_ {};
    bool hasPrivKey_ = false;
    secp256k1_pubkey pubkey_ {};
    bool set_ = false;
};

} // namespace KalvrenCrypto
