#include "keys/EntropyEncryptor.h"

#include "crypto/Hex.h"
#include "crypto/OpenSSLRandomNumberGenerator.h"
#include "keys/LegacyKeyFile.h"
#include "keys/OwnerOnlyFile.h"
#include "utils/Utils.h"

#include <QFile>
#include <QList>

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace kalvren {
namespace {

const QByteArray PREFIX = QByteArrayLiteral("kalvren-keys:2:scrypt:");
constexpr int FIELD_COUNT = 10; // "kalvren-keys", "2", "scrypt", N, r, p, salt, nonce, ciphertext, tag

constexpr std::uint64_t SCRYPT_N = 1u << 15;
constexpr std::uint64_t SCRYPT_R = 8;
constexpr std::uint64_t SCRYPT_P = 1;
// Bounds on what a file may ask for, so a damaged or hostile file cannot exhaust memory.
constexpr std::uint64_t MAX_SCRYPT_N = 1u << 20;
constexpr std::uint64_t MAX_SCRYPT_R = 32;
constexpr std::uint64_t MAX_SCRYPT_P = 16;
constexpr std::uint64_t MAX_SCRYPT_MEMORY = 256u << 20;

constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t SALT_SIZE = 16;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
constexpr std::size_t MAX_ENTROPY_SIZE = 64;
// Far above any valid file; a larger file is not read into memory.
constexpr qint64 MAX_FILE_SIZE = 4096;

struct ScryptParameters {
    std::uint64_t n = SCRYPT_N;
    std::uint64_t r = SCRYPT_R;
    std::uint64_t p = SCRYPT_P;
};

// The UTF-8 bytes of a password, wiped when they go.
class PasswordBytes {
public:
    explicit PasswordBytes(const QString& password)
        : m_bytes(password.toUtf8())
    {
    }
    PasswordBytes(const PasswordBytes&) = delete;
    PasswordBytes& operator=(const PasswordBytes&) = delete;
    ~PasswordBytes() { utils::ZeroMemorySecure(m_bytes.data(), static_cast<std::size_t>(m_bytes.size())); }
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::uint64_t ScryptMemory(const ScryptParameters& params)
{
    return 128 * params.r * (params.n + params.p + 2);
}

bool DeriveKey(const PasswordBytes& password, const secure_bytes_t& salt, const ScryptParameters& params, secure_bytes_t& key)
{
    key.assign(KEY_SIZE, 0);
    const QByteArray& pass = password.bytes();
    return EVP_PBE_scrypt(pass.constData(), static_cast<std::size_t>(pass.size()), salt.data(), salt.size(), params.n,
               params.r, params.p, ScryptMemory(params), key.data(), key.size())
        == 1;
}

bool SealGcm(const secure_bytes_t& key, const secure_bytes_t& nonce, const QByteArray& associated,
    const secure_bytes_t& plain, secure_bytes_t& cipher, secure_bytes_t& tag)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    cipher.assign(plain.size(), 0);
    tag.assign(TAG_SIZE, 0);
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1
        && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(associated.constData()),
               associated.size())
        == 1
        && EVP_EncryptUpdate(ctx.get(), cipher.data(), &length, plain.data(), static_cast<int>(plain.size())) == 1
        && EVP_EncryptFinal_ex(ctx.get(), cipher.data() + length, &length) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_SIZE), tag.data()) == 1;
}

bool OpenGcm(const secure_bytes_t& key, const secure_bytes_t& nonce, const QByteArray& associated,
    const secure_bytes_t& cipher, secure_bytes_t tag, secure_bytes_t& plain)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    plain.assign(cipher.size(), 0);
    const bool opened = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(associated.constData()),
               associated.size())
            == 1
        && EVP_DecryptUpdate(ctx.get(), plain.data(), &length, cipher.data(), static_cast<int>(cipher.size())) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &length) == 1;
    if (!opened)
        utils::Wipe(plain);
    return opened;
}

QByteArray Hex(const secure_bytes_t& bytes)
{
    return QByteArray::fromStdString(crypto::EncodeHex(bytes));
}

// Strict: only an even number of hex digits, of the expected size when one is given.
bool ParseHex(const QByteArray& text, std::size_t minSize, std::size_t maxSize, secure_bytes_t& out)
{
    if (text.size() % 2 != 0)
        return false;
    const std::size_t size = static_cast<std::size_t>(text.size()) / 2;
    if (size < minSize || size > maxSize)
        return false;
    try {
        out = crypto::DecodeHex(text.toStdString());
    } catch (const std::invalid_argument&) {
        return false;
    }
    return true;
}

// A decimal number without sign, blanks or leading zeros, at most `max`.
bool ParseNumber(const QByteArray& text, std::uint64_t max, std::uint64_t& out)
{
    if (text.isEmpty() || text.size() > 10 || (text.size() > 1 && text.at(0) == '0'))
        return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > max)
        return false;
    out = value;
    return true;
}

bool ParseParameters(const QList<QByteArray>& fields, ScryptParameters& params)
{
    const bool parsed = ParseNumber(fields.at(3), MAX_SCRYPT_N, params.n) && ParseNumber(fields.at(4), MAX_SCRYPT_R, params.r)
        && ParseNumber(fields.at(5), MAX_SCRYPT_P, params.p);
    const bool nIsPowerOfTwo = params.n >= 2 && (params.n & (params.n - 1)) == 0;
    return parsed && nIsPowerOfTwo && params.r >= 1 && params.p >= 1 && ScryptMemory(params) <= MAX_SCRYPT_MEMORY;
}

bool DecryptCurrent(const QByteArray& content, const PasswordBytes& password, secure_bytes_t& entropy)
{
    const QList<QByteArray> fields = content.split(':');
    if (fields.size() != FIELD_COUNT)
        return false;
    ScryptParameters params;
    secure_bytes_t salt, nonce, cipher, tag;
    if (!ParseParameters(fields, params) || !ParseHex(fields.at(6), SALT_SIZE, SALT_SIZE, salt)
        || !ParseHex(fields.at(7), NONCE_SIZE, NONCE_SIZE, nonce) || !ParseHex(fields.at(8), 1, MAX_ENTROPY_SIZE, cipher)
        || !ParseHex(fields.at(9), TAG_SIZE, TAG_SIZE, tag))
        return false;
    const QByteArray associated = content.left(content.size() - fields.at(8).size() - fields.at(9).size() - 1);

    secure_bytes_t key;
    secure_bytes_t plain;
    const bool opened = DeriveKey(password, salt, params, key) && OpenGcm(key, nonce, associated, cipher, tag, plain);
    utils::Wipe(key);
    if (!opened)
        return false;
    utils::Wipe(entropy);
    entropy.swap(plain);
    return true;
}

} // namespace

QByteArray EntropyEncryptor::Encrypt(const secure_bytes_t& entropy, const QString& password)
{
    if (entropy.empty() || entropy.size() > MAX_ENTROPY_SIZE)
        return {};
    const PasswordBytes pass(password);
    const ScryptParameters params;
    secure_bytes_t salt, nonce;
    try {
        OpenSSLRandomNumberGenerator random;
        salt = random.getRandomBytes(static_cast<int>(SALT_SIZE));
        nonce = random.getRandomBytes(static_cast<int>(NONCE_SIZE));
    } catch (const std::runtime_error&) {
        return {};
    }
    const QByteArray associated = PREFIX + QByteArray::number(static_cast<qulonglong>(params.n)) + ':'
        + QByteArray::number(static_cast<qulonglong>(params.r)) + ':' + QByteArray::number(static_cast<qulonglong>(params.p))
        + ':' + Hex(salt) + ':' + Hex(nonce) + ':';

    secure_bytes_t key, cipher, tag;
    const bool sealed = DeriveKey(pass, salt, params, key) && SealGcm(key, nonce, associated, entropy, cipher, tag);
    utils::Wipe(key);
    if (!sealed)
        return {};
    return associated + Hex(cipher) + ':' + Hex(tag);
}

bool EntropyEncryptor::Decrypt(const QByteArray& content, const QString& password, secure_bytes_t& entropy, Form* form)
{
    const PasswordBytes pass(password);
    const bool current = content.startsWith(PREFIX);
    const bool decrypted = current ? DecryptCurrent(content, pass, entropy) : keys::DecryptLegacyKeyFile(content, pass.bytes(), entropy);
    if (decrypted && form)
        *form = current ? Form::Current : Form::Legacy;
    return decrypted;
}

bool EntropyEncryptor::SaveEntropy(const QString& path, const secure_bytes_t& entropy, const QString& password)
{
    const QByteArray content = Encrypt(entropy, password);
    return !content.isEmpty() && keys::WriteOwnerOnlyFile(path, content);
}

bool EntropyEncryptor::LoadEntropy(const QString& path, secure_bytes_t& entropy, const QString& password, Form* form)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_FILE_SIZE)
        return false;
    const QByteArray content = file.read(MAX_FILE_SIZE + 1);
    if (content.size() > MAX_FILE_SIZE)
        return false;
    return Decrypt(content, password, entropy, form);
}

} // namespace kalvren
