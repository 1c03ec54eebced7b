#pragma once

#include <cstdint>
#include <vector>

// A source of random values.
class RandomNumberGenerator {
public:
    virtual ~RandomNumberGenerator() = default;
    virtual std::vector<std::uint8_t> getRandomBytes(int count) = 0;
    virtual std::uint32_t getRandomInt() = 0;
    virtual std::uint64_t getRandomLong() = 0;
    virtual std::int8_t getRandomByte() = 0;
};
