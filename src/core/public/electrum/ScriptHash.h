#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvren::electrum {

// The name by which Electrum servers know an output script: SHA-256 of the script's bytes
// (no length in front), byte-reversed, as 64 lower-case hex digits.
std::string ScriptHashOf(const std::vector<std::uint8_t>& script);

} // namespace kalvren::electrum
