#include "keys/SecureData.h"

#include "utils/Utils.h"

#include <utility>

namespace kalvren {

SecureData::~SecureData()
{
    SecureClear();
}

void SecureData::Swap(SecureData& other)
{
    mnemonic.swap(other.mnemonic);
    entropy.swap(other.entropy);
    // HDSeed's fields are empty or 32 bytes long, so the copies this makes either fill empty
    // buffers or reuse ones of the same size; the temporary wipes itself.
    std::swap(seed, other.seed);
}

void SecureData::SecureClear()
{
    utils::Wipe(mnemonic);
    utils::Wipe(entropy);
}

} // namespace kalvren
