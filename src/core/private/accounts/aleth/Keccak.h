#pragma once

#include <cstddef>
#include <cstdint>

// The Keccak hashing core with Ethereum's (pre-FIPS 202) padding: first pad byte 0x01 and
// 0x80 in the last byte of the rate block. The hash words are the sponge state's words;
// their bytes, little-endian, are the hash.

struct ethash_hash256 {
    std::uint64_t word64s[4];
};

struct ethash_hash512 {
    std::uint64_t word64s[8];
};

ethash_hash256 ethash_keccak256(std::uint8_t const* data, std::size_t size) noexcept;
ethash_hash256 ethash_keccak256_32(std::uint8_t const data[32]) noexcept;
ethash_hash512 ethash_keccak512(std::uint8_t const* data, std::size_t size) noexcept;
ethash_hash512 ethash_keccak512_64(std::uint8_t const data[64]) noexcept;

// The two builds of Keccak-f[1600] over a 25-word state. The BMI build exists on x86 only and
// may run only where keccakf1600_bmi_supported() says so; hashing picks it once at start-up.
void keccakf1600_generic(std::uint64_t state[25]) noexcept;
bool keccakf1600_bmi_supported() noexcept;
#if defined(__x86_64__) || defined(__i386__)
void keccakf1600_bmi(std::uint64_t state[25]) noexcept;
#endif
