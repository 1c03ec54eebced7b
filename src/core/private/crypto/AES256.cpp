#include "crypto/AES256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace {

constexpr std::size_t kBlockSize = 16;

const EVP_CIPHER* CipherFor(std::size_t keySize)
{
    switch (keySize) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: throw std::invalid_argument("AES key must be 16, 24 or 32 bytes");
    }
}

// Runs whole blocks through the cipher; the caller has checked every size.
std::vector<std::uint8_t> RunCbc(bool encrypt, const std::vector<std::uint8_t>& iv,
    const std::vector<std::uint8_t>& key, const std::uint8_t* data, std::size_t length)
{
    const EVP_CIPHER* cipher = CipherFor(key.size());
    if (iv.size() != kBlockSize)
        throw std::invalid_argument("AES IV must be 16 bytes");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::vector<std::uint8_t> out(length);
    int written = 0;
    int finalWritten = 0;
    const bool ok = context && EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1
        && EVP_CipherUpdate(context.get(), out.data(), &written, data, static_cast<int>(length)) == 1
        && EVP_CipherFinal_ex(context.get(), out.data() + written, &finalWritten) == 1
        && static_cast<std::size_t>(written + finalWritten) == length;
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        throw std::runtime_error("AES operation failed");
    }
    return out;
}

} // namespace

std::vector<std::uint8_t> AES256::encrypt(
    const std::vector<std::uint8_t>& iv, const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& data)
{
    const std::size_t blocks = (data.size() + kBlockSize - 1) / kBlockSize;
    std::vector<std::uint8_t> padded(blocks * kBlockSize, 0);
    std::copy(data.begin(), data.end(), padded.begin());
    std::vector<std::uint8_t> cipherText;
    try {
        cipherText = RunCbc(true, iv, key, padded.data(), padded.size());
    } catch (...) {
        OPENSSL_cleanse(padded.data(), padded.size());
        throw;
    }
    OPENSSL_cleanse(padded.data(), padded.size());
    cipherText.resize(kBlockSize * (data.size() / kBlockSize + 1), 0);
    return cipherText;
}

std::vector<std::uint8_t> AES256::decrypt(
    const std::vector<std::uint8_t>& iv, const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& data)
{
    if (data.size() % kBlockSize != 0)
        throw std::invalid_argument("AES cipher text must be whole 16-byte blocks");
    return RunCbc(false, iv, key, data.data(), data.size());
}
