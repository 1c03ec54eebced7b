#include "bitcoin/Dust.h"

namespace kalvren::bitcoin {
namespace {

constexpr std::uint64_t kDustRelayRate = 3; // satoshi per virtual byte
// Outpoint, script length, sequence and a signature with its key: in the input script for a
// legacy output, as witness data (a quarter of the weight) for a witness output.
constexpr std::uint64_t kLegacySpendSize = 32 + 4 + 1 + 107 + 4;
constexpr std::uint64_t kWitnessSpendSize = 32 + 4 + 1 + 107 / 4 + 4;

// OP_0 or OP_1..OP_16 followed by one direct push of 2 to 40 bytes.
bool IsWitnessProgram(const std::vector<std::uint8_t>& script)
{
    if (script.size() < 4 || script.size() > 42)
        return false;
    const bool versionOpcode = script[0] == 0x00 || (script[0] >= 0x51 && script[0] <= 0x60);
    return versionOpcode && script[1] + 2u == script.size();
}

} // namespace

std::uint64_t DustThreshold(const Output& output)
{
    const auto& script = output.GetScript().GetBytes();
    // An OP_RETURN output can never be spent and is never dust.
    if (!script.empty() && script[0] == 0x6a)
        return 0;
    const std::uint64_t spendSize = IsWitnessProgram(script) ? kWitnessSpendSize : kLegacySpendSize;
    return (output.Serialize().size() + spendSize) * kDustRelayRate;
}

} // namespace kalvren::bitcoin
