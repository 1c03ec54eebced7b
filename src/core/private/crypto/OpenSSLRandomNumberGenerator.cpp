#include "crypto/OpenSSLRandomNumberGenerator.h"

#include <openssl/rand.h>

#include <stdexcept>

std::vector<std::uint8_t> OpenSSLRandomNumberGenerator::getRandomBytes(int count)
{
    if (count < 0)
        throw std::invalid_argument("Negative random byte count");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    if (count > 0 && RAND_bytes(bytes.data(), count) != 1)
        throw std::runtime_error("Random bytes unavailable");
    return bytes;
}

std::uint64_t OpenSSLRandomNumberGenerator::ReadBigEndian(const std::vector<std::uint8_t>& bytes, std::size_t size)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size && i < bytes.size(); ++i)
        value = value << 8 | bytes[i];
    return value;
}

std::uint32_t OpenSSLRandomNumberGenerator::getRandomInt()
{
    return static_cast<std::uint32_t>(ReadBigEndian(getRandomBytes(4), 4));
}

std::uint64_t OpenSSLRandomNumberGenerator::getRandomLong()
{
    return ReadBigEndian(getRandomBytes(8), 8);
}

std::int8_t OpenSSLRandomNumberGenerator::getRandomByte()
{
    return static_cast<std::int8_t>(getRandomBytes(1)[0]);
}
