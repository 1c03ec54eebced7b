#include "crypto/Hashes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace kalvren::crypto {
namespace {

template <std::size_t N> std::array<std::uint8_t, N> Digest(const EVP_MD* md, const std::uint8_t* data, std::size_t size)
{
    std::array<std::uint8_t, N> out {};
    unsigned int written = 0;
    if (EVP_Digest(data, size, out.data(), &written, md, nullptr) != 1 || written != N)
        throw std::runtime_error("Digest failed");
    return out;
}

template <std::size_t N> std::array<std::uint8_t, N> Hmac(const EVP_MD* md, const Bytes& key, const Bytes& data)
{
    std::array<std::uint8_t, N> out {};
    unsigned int written = 0;
    if (!HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &written)
        || written != N)
        throw std::runtime_error("HMAC failed");
    return out;
}

} // namespace

Hash256 Sha256(const std::uint8_t* data, std::size_t size)
{
    // Fetched once and one context a thread, both kept: a block header's check is two short
    // digests, and looking the algorithm up and making a context for each cost more than hashing.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    struct Context {
        EVP_MD_CTX* const context = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(context); }
    };
    thread_local const Context kept;
    Hash256 out {};
    unsigned int written = 0;
    if (!sha256 || !kept.context || EVP_DigestInit_ex(kept.context, sha256, nullptr) != 1
        || EVP_DigestUpdate(kept.context, data, size) != 1 || EVP_DigestFinal_ex(kept.context, out.data(), &written) != 1
        || written != out.size())
        throw std::runtime_error("SHA-256 failed");
    return out;
}

Hash256 Sha256(const Bytes& data)
{
    return Sha256(data.data(), data.size());
}

Hash256 DoubleSha256(const std::uint8_t* data, std::size_t size)
{
    const Hash256 first = Sha256(data, size);
    return Sha256(first.data(), first.size());
}

Hash256 DoubleSha256(const Bytes& data)
{
    return DoubleSha256(data.data(), data.size());
}

Hash160 Ripemd160(const Bytes& data)
{
    return Digest<20>(EVP_ripemd160(), data.data(), data.size());
}

Hash160 Hash160Of(const Bytes& data)
{
    const Hash256 sha = Sha256(data);
    return Digest<20>(EVP_ripemd160(), sha.data(), sha.size());
}

Hash512 HmacSha512(const Bytes& key, const Bytes& data)
{
    return Hmac<64>(EVP_sha512(), key, data);
}

Hash256 HmacSha256(const Bytes& key, const Bytes& data)
{
    return Hmac<32>(EVP_sha256(), key, data);
}

} // namespace kalvren::crypto
