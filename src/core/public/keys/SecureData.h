#pragma once

#include "keys/HDSeed.h"
#include "keys/SecureTypes.h"

namespace kalvren {

// The wallet's secrets as the key generator holds them. Not copyable, so no stray copy of the
// secrets outlives its wipe; the destructor wipes the mnemonic and the entropy, the HDSeed
// wipes itself.
struct SecureData {
    secure_string_t mnemonic;
    secure_bytes_t entropy;
    HDSeed seed;

    SecureData() = default;
    SecureData(const SecureData&) = delete;
    SecureData& operator=(const SecureData&) = delete;
    ~SecureData();

    // Exchanges every field with `other`, without copying buffers that hold secrets.
    void Swap(SecureData& other);

    // Wipes and empties the mnemonic and the entropy; the seed stays.
    void SecureClear();
};

} // namespace kalvren
