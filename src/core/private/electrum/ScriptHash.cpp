#include "electrum/ScriptHash.h"

#include "crypto/Hashes.h"
#include "crypto/Hex.h"

namespace kalvren::electrum {

std::string ScriptHashOf(const std::vector<std::uint8_t>& script)
{
    const crypto::Hash256 hash = crypto::Sha256(script);
    return crypto::EncodeHex(std::vector<std::uint8_t>(hash.rbegin(), hash.rend()));
}

} // namespace kalvren::electrum
