#include "accounts/aleth/SignatureStruct.h"

#include <algorithm>

namespace dev::eth {

SignatureStruct::SignatureStruct(Signature const& signature)
    : r(signature.ref().cropped(0, 32))
    , s(signature.ref().cropped(32, 32))
    , v(signature[64])
{
}

SignatureStruct::SignatureStruct(FixedHash<32> const& r, FixedHash<32> const& s, byte v)
    : r(r)
    , s(s)
    , v(v)
{
}

SignatureStruct::operator Signature() const
{
    Signature signature;
    std::copy(r.begin(), r.end(), signature.begin());
    std::copy(s.begin(), s.end(), signature.begin() + 32);
    signature[64] = v;
    return signature;
}

bool SignatureStruct::isValid() const
{
    static FixedHash<32> const order { FixedHash<32>::Arith(c_secp256k1n) };
    return v <= 1 && r && r < order && s && s < order;
}

} // namespace dev::eth
