#include "crypto/SHA256.h"

#include "crypto/Hex.h"

#include <openssl/evp.h>

#include <stdexcept>

std::vector<std::uint8_t> SHA256::dataToBytesHash(const void* data, std::size_t length)
{
    std::vector<std::uint8_t> digest(32);
    unsigned int size = 0;
    if (EVP_Digest(data, length, digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != digest.size())
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

std::vector<std::uint8_t> SHA256::stringToBytesHash(const std::string& input)
{
    return dataToBytesHash(input.data(), input.size());
}

std::vector<std::uint8_t> SHA256::bytesToBytesHash(const std::vector<std::uint8_t>& bytes)
{
    return dataToBytesHash(bytes.data(), bytes.size());
}

std::string SHA256::stringToHexHash(const std::string& input)
{
    return kalvren::crypto::EncodeHex(stringToBytesHash(input));
}

std::string SHA256::bytesToHexHash(const std::vector<std::uint8_t>& bytes)
{
    return kalvren::crypto::EncodeHex(bytesToBytesHash(bytes));
}
