#include "bitcoin/TxoutType.h"

#include <array>

namespace {

constexpr std::array<const char*, 10> kTexts = {
    "nonstandard",
    "pubkey",
    "pubkeyhash",
    "scripthash",
    "multisig",
    "null_data",
    "witness_v0_scripthash",
    "witness_v0_keyhash",
    "witness_v1_taproot",
    "witness_unknown",
};

} // namespace

std::string to_string(TxoutType type)
{
    const auto index = static_cast<int>(type);
    if (index < 1 || index >= static_cast<int>(kTexts.size()))
        return kTexts[0];
    return kTexts[index];
}

TxoutType from_string(const std::string& text)
{
    for (std::size_t index = 0; index < kTexts.size(); ++index) {
        if (text == kTexts[index])
            return static_cast<TxoutType>(index);
    }
    return TxoutType::WITNESS_UNKNOWN;
}
