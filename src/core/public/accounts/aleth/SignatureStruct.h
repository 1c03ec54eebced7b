#pragma once

#include "accounts/aleth/Keys.h"

namespace dev::eth {

// The 65 bytes of a recoverable signature seen as its fields; v is the recovery id.
struct SignatureStruct {
    SignatureStruct() = default;
    explicit SignatureStruct(Signature const& signature);
    SignatureStruct(FixedHash<32> const& r, FixedHash<32> const& s, byte v);

    explicit operator Signature() const;

    // v is 0 or 1, and r and s both lie in 1 .. n-1.
    bool isValid() const;

    FixedHash<32> r;
    FixedHash<32> s;
    byte v = 0;
};

} // namespace dev::eth
