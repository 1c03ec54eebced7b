#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The forms in which key material and mnemonics are handed around. Plain containers: whoever
// holds a secret in one wipes it with kalvren::utils::ZeroMemorySecure (or Wipe) before release.
using secure_bytes_t = std::vector<std::uint8_t>;
using secure_string_t = std::string;
