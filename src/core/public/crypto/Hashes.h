#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The hash functions the key layer and the Bitcoin layer share, all through OpenSSL's EVP.
namespace kalvren::crypto {

using Bytes = std::vector<std::uint8_t>;
using Hash256 = std::array<std::uint8_t, 32>;
using Hash160 = std::array<std::uint8_t, 20>;
using Hash512 = std::array<std::uint8_t, 64>;

// Any thread. Throws std::runtime_error where OpenSSL fails, as every function here does.
Hash256 Sha256(const std::uint8_t* data, std::size_t size);
Hash256 Sha256(const Bytes& data);
// SHA-256 applied twice.
Hash256 DoubleSha256(const std::uint8_t* data, std::size_t size);
Hash256 DoubleSha256(const Bytes& data);
Hash160 Ripemd160(const Bytes& data);
// RIPEMD-160 of SHA-256: Bitcoin's key and script hash.
Hash160 Hash160Of(const Bytes& data);
Hash512 HmacSha512(const Bytes& key, const Bytes& data);
Hash256 HmacSha256(const Bytes& key, const Bytes& data);

} // namespace kalvren::crypto
