#pragma once

#include <iomanip>
#include <sstream>
#include <string>

namespace kalvren::common {

// The text without a leading "0x" or "0X".
std::string WithoutHexPrefix(const std::string& text);

// The two-digit bytes of a hex text in reverse order; a leading "0x" or "0X" stays in front,
// written "0x".
std::string ReverseHexByteOrder(const std::string& hex);

// `value` in lower-case hex digits without a prefix, an even number of them, left-padded with
// zeros to at least `bytes` bytes (-1: no padding); never cut. Little-endian when `bigEndian` is
// false. Used for HTLC lock times (signed 64-bit) and token amounts (unsigned 256-bit).
template <typename Value> std::string IntToHex(const Value& value, int bytes, bool bigEndian)
{
    std::ostringstream stream;
    stream << std::hex << std::nouppercase << std::setfill('0') << std::setw(2) << value;
    std::string digits = stream.str();
    if (digits.size() % 2 != 0)
        digits.insert(digits.begin(), '0');
    if (bytes != -1 && digits.size() < static_cast<std::size_t>(bytes) * 2)
        digits.insert(0, static_cast<std::size_t>(bytes) * 2 - digits.size(), '0');
    return bigEndian ? digits : ReverseHexByteOrder(digits);
}

} // namespace kalvren::common
