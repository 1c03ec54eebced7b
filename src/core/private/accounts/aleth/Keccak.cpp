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

inline std::uint64_t rotl(std::uint64_t value, unsigned shift)
{
    return (value << shift) | (value >> (64 - shift));
}

// The permutation body, inlined into each build so the compiler can use that build's
// instructions. Every lane lives in a variable of its own and each step is written out lane by
// lane, so the 25 lanes stay in registers through all the rounds instead of going through
// memory at each step.
__attribute__((always_inline)) inline void keccakf1600Body(std::uint64_t* state)
{
    std::uint64_t a0 = state[0], a1 = state[1], a2 = state[2], a3 = state[3], a4 = state[4];
    std::uint64_t a5 = state[5], a6 = state[6], a7 = state[7], a8 = state[8], a9 = state[9];
    std::uint64_t a10 = state[10], a11 = state[11], a12 = state[12], a13 = state[13], a14 = state[14];
    std::uint64_t a15 = state[15], a16 = state[16], a17 = state[17], a18 = state[18], a19 = state[19];
    std::uint64_t a20 = state[20], a21 = state[21], a22 = state[22], a23 = state[23], a24 = state[24];
    for (std::uint64_t const roundConstant : RoundConstants) {
        // theta
        std::uint64_t const c0 = a0 ^ a5 ^ a10 ^ a15 ^ a20;
        std::uint64_t const c1 = a1 ^ a6 ^ a11 ^ a16 ^ a21;
        std::uint64_t const c2 = a2 ^ a7 ^ a12 ^ a17 ^ a22;
        std::uint64_t const c3 = a3 ^ a8 ^ a13 ^ a18 ^ a23;
        std::uint64_t const c4 = a4 ^ a9 ^ a14 ^ a19 ^ a24;
        std::uint64_t const d0 = c4 ^ rotl(c1, 1);
        std::uint64_t const d1 = c0 ^ rotl(c2, 1);
        std::uint64_t const d2 = c1 ^ rotl(c3, 1);
        std::uint64_t const d3 = c2 ^ rotl(c4, 1);
        std::uint64_t const d4 = c3 ^ rotl(c0, 1);
        // rho and pi: the lane at (x, y) moves to (y, 2x + 3y)
        std::uint64_t const b0 = a0 ^ d0;
        std::uint64_t const b10 = rotl(a1 ^ d1, 1);
        std::uint64_t const b20 = rotl(a2 ^ d2, 62);
        std::uint64_t const b5 = rotl(a3 ^ d3, 28);
        std::uint64_t const b15 = rotl(a4 ^ d4, 27);
        std::uint64_t const b16 = rotl(a5 ^ d0, 36);
        std::uint64_t const b1 = rotl(a6 ^ d1, 44);
        std::uint64_t const b11 = rotl(a7 ^ d2, 6);
        std::uint64_t const b21 = rotl(a8 ^ d3, 55);
        std::uint64_t const b6 = rotl(a9 ^ d4, 20);
        std::uint64_t const b7 = rotl(a10 ^ d0, 3);
        std::uint64_t const b17 = rotl(a11 ^ d1, 10);
        std::uint64_t const b2 = rotl(a12 ^ d2, 43);
        std::uint64_t const b12 = rotl(a13 ^ d3, 25);
        std::uint64_t const b22 = rotl(a14 ^ d4, 39);
        std::uint64_t const b23 = rotl(a15 ^ d0, 41);
        std::uint64_t const b8 = rotl(a16 ^ d1, 45);
        std::uint64_t const b18 = rotl(a17 ^ d2, 15);
        std::uint64_t const b3 = rotl(a18 ^ d3, 21);
        std::uint64_t const b13 = rotl(a19 ^ d4, 8);
        std::uint64_t const b14 = rotl(a20 ^ d0, 18);
        std::uint64_t const b24 = rotl(a21 ^ d1, 2);
        std::uint64_t const b9 = rotl(a22 ^ d2, 61);
        std::uint64_t const b19 = rotl(a23 ^ d3, 56);
        std::uint64_t const b4 = rotl(a24 ^ d4, 14);
        // chi and iota
        a0 = b0 ^ (~b1 & b2) ^ roundConstant;
        a1 = b1 ^ (~b2 & b3);
        a2 = b2 ^ (~b3 & b4);
        a3 = b3 ^ (~b4 & b0);
        a4 = b4 ^ (~b0 & b1);
        a5 = b5 ^ (~b6 & b7);
        a6 = b6 ^ (~b7 & b8);
        a7 = b7 ^ (~b8 & b9);
        a8 = b8 ^ (~b9 & b5);
        a9 = b9 ^ (~b5 & b6);
        a10 = b10 ^ (~b11 & b12);
        a11 = b11 ^ (~b12 & b13);
        a12 = b12 ^ (~b13 & b14);
        a13 = b13 ^ (~b14 & b10);
        a14 = b14 ^ (~b10 & b11);
        a15 = b15 ^ (~b16 & b17);
        a16 = b16 ^ (~b17 & b18);
        a17 = b17 ^ (~b18 & b19);
        a18 = b18 ^ (~b19 & b15);
        a19 = b19 ^ (~b15 & b16);
        a20 = b20 ^ (~b21 & b22);
        a21 = b21 ^ (~b22 & b23);
        a22 = b22 ^ (~b23 & b24);
        a23 = b23 ^ (~b24 & b20);
        a24 = b24 ^ (~b20 & b21);
    }
    state[0] = a0;
    state[1] = a1;
    state[2] = a2;
    state[3] = a3;
    state[4] = a4;
    state[5] = a5;
    state[6] = a6;
    state[7] = a7;
    state[8] = a8;
    state[9] = a9;
    state[10] = a10;
    state[11] = a11;
    state[12] = a12;
    state[13] = a13;
    state[14] = a14;
    state[15] = a15;
    state[16] = a16;
    state[17] = a17;
    state[18] = a18;
    state[19] = a19;
    state[20] = a20;
    state[21] = a21;
    state[22] = a22;
    state[23] = a23;
    state[24] = a24;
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
