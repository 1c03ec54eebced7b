#pragma once

#include <cstdint>
#include <vector>

// AES in CBC mode without a padding scheme, for keys of 16, 24 or 32 bytes and a 16-byte IV.
// Sizes outside those limits are refused with std::invalid_argument.
class AES256 {
public:
    // The output has 16 × (⌊data length / 16⌋ + 1) bytes: the data's blocks (a last partial
    // block encrypted as if filled with zeros), then zero bytes up to that size.
    static std::vector<std::uint8_t> encrypt(const std::vector<std::uint8_t>& iv,
        const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& data);

    // Decrypts whole blocks (the data length must be a multiple of 16); nothing is removed.
    static std::vector<std::uint8_t> decrypt(const std::vector<std::uint8_t>& iv,
        const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& data);
};
