#include "orderserver/RandomAlphanumericString.h"

#include "crypto/OpenSSLRandomNumberGenerator.h"

#include <cstdint>
#include <vector>

namespace kalvren::orderservice {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr unsigned kAlphabetSize = sizeof(kAlphabet) - 1;
// Bytes from this value up are drawn again: below it every character is equally likely.
constexpr unsigned kUnbiasedLimit = 256 - 256 % kAlphabetSize;

} // namespace

std::string generate_random_alphanumeric_string(std::size_t length)
{
    OpenSSLRandomNumberGenerator random;
    std::string text;
    text.reserve(length);
    while (text.size() < length) {
        // A quarter more than needed covers the bytes drawn again (3% of them) in one call mostly.
        const std::size_t missing = length - text.size();
        for (const std::uint8_t byte : random.getRandomBytes(static_cast<int>(missing + missing / 4 + 4))) {
            if (byte < kUnbiasedLimit && text.size() < length)
                text.push_back(kAlphabet[byte % kAlphabetSize]);
        }
    }
    return text;
}

} // namespace kalvren::orderservice
