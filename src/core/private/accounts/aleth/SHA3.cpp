#include "accounts/aleth/SHA3.h"

#include "accounts/aleth/Keccak.h"
#include "accounts/aleth/RLPStream.h"

namespace dev {

bool sha3(bytesConstRef input, bytesRef output)
{
    if (output.size() != 32)
        return false;
    ethash_hash256 const hash = ethash_keccak256(input.data(), input.size());
    for (std::size_t i = 0; i < 32; ++i)
        output[i] = static_cast<byte>(hash.word64s[i / 8] >> (8 * (i % 8)));
    return true;
}

FixedHash<32> sha3(bytesConstRef input)
{
    FixedHash<32> hash;
    sha3(input, hash.ref());
    return hash;
}

FixedHash<32> const EmptySHA3 = sha3(bytesConstRef());
FixedHash<32> const EmptyListSHA3 = sha3(rlpList());

} // namespace dev
