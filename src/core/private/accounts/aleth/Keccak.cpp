#include "accounts/aleth/Keccak.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

constexpr std::uint64_t RoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// Rho rotations and pi destinations, in the order the combined rho-pi walk visits the lanes.
constexpr unsigned RhoOffsets[24] = { 1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44 };
constexpr unsigned PiLanes[24] = { 10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1 };

inline std::uint64_t rotl(std::uint64_t value, unsigned shift)
{
    return (value << shift) | (value >> (64 - shift));
}

// The permutation body, inlined into each build so the compiler can use that build's instructions.
__attribute__((always_inline)) inline void keccakf1600Body(std::uint64_t* state)
{
    std::uint64_t column[5];
    for (std::uint64_t roundConstant : RoundConstants) {
        // theta
        for (unsigned x = 0; x < 5; ++x)
            column[x] = state[x] ^ state[x + 5] ^ state[x + 10] ^ state[x + 15] ^ state[x + 20];
        for (unsigned x = 0; x < 5; ++x) {
            std::uint64_t const mix = column[(x + 4) % 5] ^ rotl(column[(x + 1) % 5], 1);
            for (unsigned y = 0; y < 25; y += 5)
                state[y + x] ^= mix;
        }
        // rho and pi
        std::uint64_t carried = state[1];
        for (unsigned i = 0; i < 24; ++i) {
            unsigned const lane = PiLanes[i];
            std::uint64_t const next = state[lane];
            state[lane] = rotl(carried, RhoOffsets[i]);
            carried = next;
        }
        // chi
        for (unsigned y = 0; y < 25; y += 5) {
            for (unsigned x = 0; x < 5; ++x)
                column[x] = state[y + x];
            for (unsigned x = 0; x < 5; ++x)
                state[y + x] = column[x] ^ (~column[(x + 1) % 5] & column[(x + 2) % 5]);
        }
        // iota
        state[0] ^= roundConstant;
    }
}

std::uint64_t loadLittleEndian(std::uint8_t const* data)
{
    std::uint64_t word;
    std::memcpy(&word, data, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

using Permutation = void (*)(std::uint64_t*) noexcept;

Permutation choosePermutation()
{
#if defined(__x86_64__) || defined(__i386__)
    if (keccakf1600_bmi_supported())
        return keccakf1600_bmi;
#endif
    return keccakf1600_generic;
}

// Starts as the generic build (constant-initialised, so hashing works at any point of start-up)
// and is replaced once during static initialisation where the processor has BMI1 and BMI2.
Permutation permute = keccakf1600_generic;

struct PermutationChooser {
    PermutationChooser() { permute = choosePermutation(); }
} const permutationChooser;

// The sponge with `rateWords` words absorbed per permutation and `outputWords` words of output.
void keccak(std::uint64_t* out, unsigned rateWords, unsigned outputWords, std::uint8_t const* data, std::size_t size)
{
    constexpr std::size_t wordSize = sizeof(std::uint64_t);
    std::size_t const blockSize = rateWords * wordSize;
    std::uint64_t state[25] = {};

    for (; size >= blockSize; size -= blockSize) {
        for (unsigned i = 0; i < rateWords; ++i, data += wordSize)
            state[i] ^= loadLittleEndian(data);
        permute(state);
    }

    unsigned word = 0;
    for (; size >= wordSize; size -= wordSize, data += wordSize)
        state[word++] ^= loadLittleEndian(data);

    std::uint64_t last = 0;
    for (std::size_t i = 0; i < size; ++i)
        last |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    last |= std::uint64_t { 0x01 } << (8 * size);
    state[word] ^= last;
    state[rateWords - 1] ^= 0x8000000000000000;

    permute(state);
    for (unsigned i = 0; i < outputWords; ++i)
        out[i] = state[i];
}

} // namespace

void keccakf1600_generic(std::uint64_t state[25]) noexcept
{
    keccakf1600Body(state);
}

#if defined(__x86_64__) || defined(__i386__)

__attribute__((target("bmi,bmi2"))) void keccakf1600_bmi(std::uint64_t state[25]) noexcept
{
    keccakf1600Body(state);
}

bool keccakf1600_bmi_supported() noexcept
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    constexpr unsigned bmi1 = 1u << 3;
    constexpr unsigned bmi2 = 1u << 8;
    return (ebx & bmi1) && (ebx & bmi2);
}

#else

bool keccakf1600_bmi_supported() noexcept
{
    return false;
}

#endif

ethash_hash256 ethash_keccak256(std::uint8_t const* data, std::size_t size) noexcept
{
    ethash_hash256 hash;
    keccak(hash.word64s, 17, 4, data, size);
    return hash;
}

ethash_hash256 ethash_keccak256_32(std::uint8_t const data[32]) noexcept
{
    std::uint64_t state[25] = {};
    for (unsigned i = 0; i < 4; ++i)
        state[i] = loadLittleEndian(data + 8 * i);
    state[4] = 0x01;
    state[16] = 0x8000000000000000;
    permute(state);
    ethash_hash256 hash;
    for (unsigned i = 0; i < 4; ++i)
        hash.word64s[i] = state[i];
    return hash;
}

ethash_hash512 ethash_keccak512(std::uint8_t const* data, std::size_t size) noexcept
{
    ethash_hash512 hash;
    keccak(hash.word64s, 9, 8, data, size);
    return hash;
}

ethash_hash512 ethash_keccak512_64(std::uint8_t const data[64]) noexcept
{
    std::uint64_t state[25] = {};
    for (unsigned i = 0; i < 8; ++i)
        state[i] = loadLittleEndian(data + 8 * i);
    state[8] = 0x8000000000000001;
    permute(state);
    ethash_hash512 hash;
    for (unsigned i = 0; i < 8; ++i)
        hash.word64s[i] = state[i];
    return hash;
}
