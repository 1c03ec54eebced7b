#pragma once

#include "crypto/RandomNumberGenerator.h"

// Random values from OpenSSL's generator. When it cannot supply them the call throws
// std::runtime_error: there is no weaker fallback.
class OpenSSLRandomNumberGenerator final : public RandomNumberGenerator {
public:
    std::vector<std::uint8_t> getRandomBytes(int count) override;
    // 4 random bytes read as one big-endian integer.
    std::uint32_t getRandomInt() override;
    // 8 random bytes read as one big-endian integer.
    std::uint64_t getRandomLong() override;
    std::int8_t getRandomByte() override;

    // Big-endian reading of the first `size` bytes, shared by the integer draws.
    static std::uint64_t ReadBigEndian(const std::vector<std::uint8_t>& bytes, std::size_t size);
};
