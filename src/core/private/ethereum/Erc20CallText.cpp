#include "ethereum/Erc20CallText.h"

#include "common/HexText.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace kalvren::ethereum::erc20 {
namespace {

constexpr std::size_t kSelectorDigits = 8;
constexpr std::size_t kWordDigits = 64;
// A word holding an address: 12 bytes of zeros, then the 20 of the address.
constexpr std::size_t kAddressPadDigits = 24;

// The call data's digits in lower case when they are a selector and two words, else empty.
std::string TwoWordCall(const std::string& input)
{
    std::string digits = common::WithoutHexPrefix(input);
    const bool hex = std::all_of(
        digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (digits.size() != kSelectorDigits + 2 * kWordDigits || !hex)
        return {};
    std::transform(digits.begin(), digits.end(), digits.begin(),
        [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return digits;
}

} // namespace

bool IsApproveCall(const std::string& input) { return TwoWordCall(input).compare(0, kSelectorDigits, kApproveSelector) == 0; }

bool IsTransferCall(const std::string& input)
{
    const std::string digits = TwoWordCall(input);
    return digits.compare(0, kSelectorDigits, kTransferSelector) == 0
        && digits.compare(kSelectorDigits, kAddressPadDigits, std::string(kAddressPadDigits, '0')) == 0;
}

} // namespace kalvren::ethereum::erc20
