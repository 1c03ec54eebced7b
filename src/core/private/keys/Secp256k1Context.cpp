/*
 * Supplies the shared secp256k1 context and the conversion of byte strings to the fixed 32-byte
 * scalars the library expects. The context is completed before it is published, because blinding
 * it needs write access.
 */
#include "keys/Secp256k1Context.h"

#include "crypto/OpenSSLRandomNumberGenerator.h"
#include "utils/Utils.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace KalvrenCrypto {
namespace {

struct ContextDeleter {
    void operator()(secp256k1_context* context) const { secp256k1_context_destroy(context); }
};

std::unique_ptr<secp256k1_context, ContextDeleter> CreateContext()
{
    std::unique_ptr<secp256k1_context, ContextDeleter> context(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
    if (!context)
        throw std::runtime_error("secp256k1 context creation failed.");
    std::vector<std::uint8_t> seed = OpenSSLRandomNumberGenerator().getRandomBytes(32);
    const int randomized = secp256k1_context_randomize(context.get(), seed.data());
    kalvren::utils::Wipe(seed);
    if (!randomized)
        throw std::runtime_error("secp256k1 context randomization failed.");
    return context;
}

} // namespace

const secp256k1_context* Secp256k1Context()
{
    // If creation throws, the static stays uninitialised and the next call tries again.
    static const auto context = CreateContext();
    return context.get();
}

// The bytes 01 02 become thirty zeros followed by 01 02. A 33-byte input passes if it starts with
// 00 and fails if it starts with 01, leaving `out` unchanged. Empty input reads as zero.
bool ReadScalar(const secure_bytes_t& bytes, scalar32_t& out)
{
    const std::size_t size = bytes.size();
    if (size > out.size()
        && std::any_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size - out.size()),
            [](std::uint8_t b) { return b != 0; }))
        return false;
    out.fill(0);
    const std::size_t used = std::min(size, out.size());
    std::copy(bytes.end() - static_cast<std::ptrdiff_t>(used), bytes.end(), out.end() - static_cast<std::ptrdiff_t>(used));
    return true;
}

} // namespace KalvrenCrypto
