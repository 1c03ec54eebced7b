#include "keys/HDSeed.h"

#include "crypto/Hashes.h"
#include "keys/HDKeychain.h"
#include "utils/Utils.h"

namespace kalvren {

HDSeed::HDSeed(const secure_bytes_t& seed, const secure_bytes_t& coinSeed)
{
    crypto::Hash512 i = crypto::HmacSha512(coinSeed, seed);
    master_key_.assign(i.begin(), i.begin() + 32);
    master_chain_code_.assign(i.begin() + 32, i.end());
    utils::ZeroMemorySecure(i.data(), i.size());
}

HDSeed::~HDSeed()
{
    SecureClear();
}

secure_bytes_t HDSeed::getExtendedKey(bool includePrivate) const
{
    const HDKeychain master(master_key_, master_chain_code_);
    return includePrivate ? master.extkey() : master.getPublic().extkey();
}

void HDSeed::SecureClear()
{
    utils::Wipe(seed_);
    utils::Wipe(master_key_);
    utils::Wipe(master_chain_code_);
}

} // namespace kalvren
