#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// SHA-256 over the bytes of its argument, as 32 bytes or as 64 lower-case hex digits.
class SHA256 {
public:
    static std::string stringToHexHash(const std::string& input);
    static std::vector<std::uint8_t> stringToBytesHash(const std::string& input);
    static std::string bytesToHexHash(const std::vector<std::uint8_t>& bytes);
    static std::vector<std::uint8_t> bytesToBytesHash(const std::vector<std::uint8_t>& bytes);
    static std::vector<std::uint8_t> dataToBytesHash(const void* data, std::size_t length);
};
